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
];

// The report scripts: the shared helpers, then one renderer per report kind.
// Modules that two renderers use are built once, into report_vkALL.min.js,
// which the page loads first; the renderers take them from there.
const REPORT_SHARED = { name: 'report_vkALL.min.js', file: 'all.js' };
const REPORT_KINDS = [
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
].map(([name, file]) => ({ name, file }));
// Where report_vkALL.min.js leaves the shared modules, by their path under
// web/src, for the renderers loaded after it.
const REPORT_MODULES = 'VkReportModules';
const reportsDir = path.join(webDir, 'src/reports');
const srcDir = path.join(webDir, 'src');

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
function bundleOptions(outfile, minify, { colorsSource = false, plugins = [] } = {}) {
  return {
    inject: colorsSource ? [path.join(webDir, 'src/vkl/installFunctionNames.js')] : [],
    outfile,
    bundle: true,
    plugins: [...plugins, functionNames],
    format: 'iife',
    minify,
    target: TARGET,
    legalComments: 'none',
    logLevel: 'warning',
  };
}

function bundle(entry, outfile, minify, options) {
  return build({ entryPoints: [entry], ...bundleOptions(outfile, minify, options) });
}

// The modules under web/src that a bundle of `entry` would hold.
async function modulesOf(entry) {
  const result = await build({
    entryPoints: [entry],
    bundle: true,
    write: false,
    metafile: true,
    outfile: 'probe.js',
    plugins: [functionNames],
    format: 'esm',
    target: TARGET,
    logLevel: 'warning',
  });
  return Object.keys(result.metafile.inputs)
    .map((input) => path.resolve(input))
    .filter((file) => file.startsWith(srcDir + path.sep));
}

const posix = (file) => file.split(path.sep).join('/');

async function buildReports(outDir) {
  const kindModules = await Promise.all(REPORT_KINDS.map((kind) => modulesOf(path.join(reportsDir, kind.file))));
  const uses = new Map();
  for (const file of kindModules.flat()) uses.set(file, (uses.get(file) ?? 0) + 1);
  const shared = [...uses].filter(([, count]) => count > 1).map(([file]) => file).sort();
  const key = (file) => posix(path.relative(srcDir, file));

  // The shared script: the page functions of all.js, and every shared module
  // under its key. Imported as namespaces, so nothing of them is dropped.
  const specifier = (file) => {
    const relative = posix(path.relative(reportsDir, file));
    return relative.startsWith('.') ? relative : './' + relative;
  };
  const sharedEntry = [
    `import './${REPORT_SHARED.file}';`,
    ...shared.map((file, i) => `import * as m${i} from ${JSON.stringify(specifier(file))};`),
    `globalThis.${REPORT_MODULES} = Object.freeze({`,
    ...shared.map((file, i) => `  ${JSON.stringify(key(file))}: m${i},`),
    '});',
  ].join('\n');
  const sharedBuild = build({
    stdin: { contents: sharedEntry, resolveDir: reportsDir, sourcefile: 'report_vkALL.entry.js', loader: 'js' },
    ...bundleOptions(path.join(outDir, REPORT_SHARED.name), true, { colorsSource: true }),
  });

  // A renderer finds a shared module in what report_vkALL.min.js left.
  const sharedSet = new Set(shared);
  const fromShared = {
    name: 'varkolin-shared-report-modules',
    setup(builder) {
      builder.onResolve({ filter: /^\./ }, (args) => {
        const file = path.resolve(args.resolveDir, args.path);
        return sharedSet.has(file) ? { path: key(file), namespace: 'varkolin-shared' } : undefined;
      });
      builder.onLoad({ filter: /.*/, namespace: 'varkolin-shared' }, (args) => ({
        contents: `const m = globalThis.${REPORT_MODULES}?.[${JSON.stringify(args.path)}];\n`
          + `if (!m) throw new Error('report_vkALL.min.js must be loaded before the report scripts');\n`
          + 'module.exports = m;',
        loader: 'js',
      }));
    },
  };
  await Promise.all([
    sharedBuild,
    ...REPORT_KINDS.map((kind) => build({
      entryPoints: [path.join(reportsDir, kind.file)],
      ...bundleOptions(path.join(outDir, kind.name), true, { plugins: [fromShared] }),
    })),
  ]);
}

async function main(args) {
  if (args[0] === '--list') {
    const names = [...assets, REPORT_SHARED, ...REPORT_KINDS].map((asset) => asset.name);
    process.stdout.write(names.join(';'));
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
  await Promise.all([
    ...assets.map((asset) => asset.make(path.join(outDir, asset.name))),
    buildReports(outDir),
  ]);
}

main(process.argv.slice(2)).catch((error) => {
  console.error(error.message ?? error);
  process.exit(1);
});
