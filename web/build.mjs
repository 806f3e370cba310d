// Builds the workbench's scripts and copies the pinned libraries into one
// folder under the names the server embeds and serves.
//   node web/build.mjs <output folder>   builds
//   node web/build.mjs --list            prints the names it writes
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

const assets = [
  {
    name: 'solver.min.js',
    make: (out) => bundle(path.join(webDir, 'src/solver/main.js'), out, true),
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

function bundle(entry, outfile, minify) {
  return build({
    entryPoints: [entry],
    outfile,
    bundle: true,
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
  if (args.length !== 1) {
    throw new Error('usage: node web/build.mjs <output folder> | --list');
  }
  ({ build } = await import('esbuild'));
  const outDir = path.resolve(args[0]);
  await mkdir(outDir, { recursive: true });
  await Promise.all(assets.map((asset) => asset.make(path.join(outDir, asset.name))));
}

main(process.argv.slice(2)).catch((error) => {
  console.error(error.message ?? error);
  process.exit(1);
});
