// Opens one converted document in a web viewer inside headless Chromium and prints what the
// viewer drew for each placemark as one JSON object on standard output.
//
//   node runner.mjs --modules DIR --viewer openlayers|cesium [--timeout SECONDS] FILE
//
// DIR holds the node_modules that tests/viewers/install put there. The page and the file's
// folder are served from 127.0.0.1 only; Chromium resolves no other host, and every request the
// viewer makes elsewhere is refused and named in "notes".
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = {timeout: 120};
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--modules') options.modules = path.resolve(args[++i]);
  else if (args[i] === '--viewer') options.viewer = args[++i];
  else if (args[i] === '--timeout') options.timeout = Number(args[++i]);
  else options.file = path.resolve(args[i]);
}
if (!options.modules || !['openlayers', 'cesium'].includes(options.viewer) || !options.file ||
    !(options.timeout > 0)) {
  process.stderr.write('usage: runner.mjs --modules DIR --viewer openlayers|cesium [--timeout S] FILE\n');
  process.exit(2);
}
const require = createRequire(path.join(options.modules, 'package.json'));
const puppeteer = require('puppeteer-core');

const notes = [];
let browser = null;
let profile = null;
let server = null;

function finish(result, code) {
  process.stdout.write(JSON.stringify({...result, notes}) + '\n');
  const closed = browser ? Promise.race([browser.close().catch(() => {}),
    new Promise((r) => setTimeout(r, 5000))]) : Promise.resolve();
  closed.then(() => {
    try { browser && browser.process() && browser.process().kill('SIGKILL'); } catch (e) { /* gone */ }
    if (profile) fs.rmSync(profile, {recursive: true, force: true});
    if (server) server.close();
    process.exit(code);
  });
}
setTimeout(() => finish({ok: false, error: `no answer within ${options.timeout} s`}, 3),
  options.timeout * 1000).unref();

async function pages() {
  if (options.viewer === 'openlayers') {
    const esbuild = require('esbuild');
    const bundle = await esbuild.build({entryPoints: [path.join(here, 'openlayers.js')], bundle: true,
      write: false, format: 'iife', nodePaths: [path.join(options.modules, 'node_modules')],
      logLevel: 'error'});
    return {
      '/viewer.html': '<!doctype html><meta charset="utf-8"><div id="map" style="width:800px;height:600px">' +
        '</div><script src="viewer.js"></script>',
      '/viewer.js': bundle.outputFiles[0].contents,
    };
  }
  return {
    '/viewer.html': '<!doctype html><meta charset="utf-8"><script>window.CESIUM_BASE_URL = "/Cesium/";' +
      '</script><script src="/Cesium/Cesium.js"></script><div id="map" style="width:800px;height:600px">' +
      '</div><script src="viewer.js"></script>',
    '/viewer.js': fs.readFileSync(path.join(here, 'cesium.js')),
  };
}

const kTypes = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.png': 'image/png', '.wasm': 'application/wasm',
  '.kml': 'application/vnd.google-earth.kml+xml', '.kmz': 'application/vnd.google-earth.kmz'};

// The path under root that a request names, or null when it would leave root.
function inside(root, relative) {
  const target = path.normalize(path.join(root, relative));
  return target.startsWith(root + path.sep) ? target : null;
}

function serve(own) {
  const cesium = path.join(options.modules, 'node_modules', 'cesium', 'Build', 'Cesium');
  const data = path.dirname(options.file);
  return http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const target = name.startsWith('/Cesium/') ? inside(cesium, name.slice(8)) : inside(data, name);
    let body = own[name];
    if (body === undefined && target && fs.statSync(target, {throwIfNoEntry: false})?.isFile()) {
      body = fs.readFileSync(target);
    }
    if (body === undefined) {
      if (name !== '/favicon.ico') notes.push(`not found: ${name}`);
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': kTypes[path.extname(name).toLowerCase()] ||
      'application/octet-stream'}).end(body);
  });
}

try {
  server = serve(await pages());
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvane-chromium-'));
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: [
      ...(process.getuid() === 0 ? ['--no-sandbox'] : []),
      // Cesium needs WebGL: software rendering, as there is no GPU to count on.
      '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
      '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--disable-extensions', '--no-first-run', '--mute-audio'],
  });
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (!/^https?:/.test(request.url()) || request.url().startsWith(origin + '/')) return request.continue();
    notes.push(`refused: ${request.url()}`);
    return request.abort();
  });
  page.on('pageerror', (e) => notes.push(`page error: ${String(e.message).slice(0, 300)}`));
  const file = encodeURIComponent(path.basename(options.file));
  await page.goto(`${origin}/viewer.html?file=${file}`, {waitUntil: 'load', timeout: options.timeout * 1000});
  await page.waitForFunction('window.viewerResult', {timeout: options.timeout * 1000, polling: 200});
  const result = await page.evaluate('window.viewerResult');
  finish(result, result.ok ? 0 : 1);
} catch (e) {
  finish({ok: false, error: String(e && e.message || e)}, 1);
}
