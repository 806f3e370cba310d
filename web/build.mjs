// Builds the workbench's scripts and copies the pinned libraries into one
// folder under the names the server embeds and serves.
//   node web/build.mjs <output folder> <function_names.js>   builds
//   node web/build.mjs --list                                prints the names it writes
// function_names.js is the module the C++ build writes from the expression
// language's opcode table (generated/function_names.js in its build tree);
// the checker and the expression parser take their function list from it.
// VARKOLIN_FUNCTION_NAMES may name it instead of the second argument.
import { existsSync } from 'node:fs';
import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = path.dirname(fileURLToPath(import.meta.url));
// Package files are taken by path: chart.js does not export its UMD build.
const pkg = (file) => path.join(webDir, '..', 'node_modules', file);

// Fixed rather than esbuild's moving default, so that a newer esbuild does not
// change what browsers are sent.
const TARGET = 'es2022';

// Loaded only to build, so that listing the names works before npm ci has run.
let build;

const CODEMIRROR_BANNER = '/*! CodeMirror 5.65.13 | (c) Marijn Haverbeke and others | MIT License */';

// Set from the command line before anything is built.
let functionNamesModule;

const assets = [
  {
    name: 'solver.min.js',
    make: (out) => bundle(path.join(webDir, 'src/solver/main.js'), out, true, { colorsSource: true }),
  },
  {
    name: 'desktop_bridge.js',
    make: (out) => bundle(path.join(webDir, 'src/bridge/main.js'), out, false),
  },
  {
    name: 'mparser.min.js',
    make: (out) => bundle(path.join(webDir, 'src/mparser/main.js'), out, true),
  },
  {
    name: 'solver_precheck.min.js',
    make: (out) => bundle(path.join(webDir, 'src/precheck/main.js'), out, true),
  },
  {
    name: 'admin.min.js',
    make: (out) => bundle(path.join(webDir, 'src/admin/main.js'), out, true),
  },
  {
    name: 'codemirror_vkl.js',
    make: (out) => bundle(path.join(webDir, 'src/vkl/codemirror_vkl.js'), out, false),
  },
  {
    // The library as published is readable source; it is only minified here,
    // not bundled, so it keeps defining the page's CodeMirror global.
    name: 'codemirror.min.js',
    make: (out) => build({
      entryPoints: [pkg('codemirror/lib/codemirror.js')],
      outfile: out,
      minify: true,
      target: TARGET,
      banner: { js: CODEMIRROR_BANNER },
      logLevel: 'warning',
    }),
  },
  {
    name: 'codemirror.css',
    make: (out) => copyFile(pkg('codemirror/lib/codemirror.css'), out),
  },
  {
    name: 'chart_js_4_4_7_min.js',
    make: (out) => copyFile(pkg('chart.js/dist/chart.umd.js'), out),
  },
  // The report scripts: shared helpers, then one renderer per report kind.
  ...[
    ['report_vkALL.min.js', 'all.js'],
    ['report_vkLEQ.min.js', 'leq.js'],
    ['report_vkNLE0.min.js', 'nle0.js'],
    ['report_vkNLE1.min.js', 'nle1.js'],
    ['report_vkNLES.min.js', 'nles.js'],
    ['report_vkDEQ.min.js', 'deq.js'],
    ['report_vkRegPol.min.js', 'regPol.js'],
    ['report_vkRegML.min.js', 'regML.js'],
    ['report_vkRegNL.min.js', 'regNL.js'],
    ['report_vkRegInt.min.js', 'regInt.js'],
    ['report_vkNlpGrg.min.js', 'optGrg.js'],
    ['report_vkNlpBa.min.js', 'optNlpBa.js'],
  ].map(([name, file]) => ({
    name,
    make: (out) => bundle(path.join(webDir, 'src/reports', file), out, true, { colorsSource: true }),
  })),
];

// The sources import the generated list under one fixed name, so that no
// source file depends on where the build tree is.
const functionNames = {
  name: 'varkolin-function-names',
  setup(builder) {
    builder.onResolve({ filter: /^varkolin:function-names$/ }, () => ({ path: functionNamesModule }));
  },
};

// colorsSource: the bundle colours program text, so the generated function
// list is installed before its own code runs.
function bundle(entry, outfile, minify, { colorsSource = false } = {}) {
  return build({
    entryPoints: [entry],
    inject: colorsSource ? [path.join(webDir, 'src/vkl/installFunctionNames.js')] : [],
    outfile,
    bundle: true,
    plugins: [functionNames],
    format: 'iife',
    minify,
    target: TARGET,
    legalComments: 'none',
    logLevel: 'warning',
  });
}

async function main(args) {
  if (args[0] === '--list') {
    process.stdout.write(assets.map((asset) => asset.name).join(';'));
    return;
  }
  if (args.length < 1 || args.length > 2) {
    throw new Error('usage: node web/build.mjs <output folder> <function_names.js> | --list');
  }
  const names = args[1] ?? process.env.VARKOLIN_FUNCTION_NAMES;
  if (!names || !existsSync(names)) {
    throw new Error(`the generated function list ${names ?? ''} was not found: build the target `
      + 'varkolin_function_names and pass its generated/function_names.js');
  }
  functionNamesModule = path.resolve(names);
  ({ build } = await import('esbuild'));
  const outDir = path.resolve(args[0]);
  await mkdir(outDir, { recursive: true });
  await Promise.all(assets.map((asset) => asset.make(path.join(outDir, asset.name))));
}

main(process.argv.slice(2)).catch((error) => {
  console.error(error.message ?? error);
  process.exit(1);
});
