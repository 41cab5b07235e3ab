// Drives the page of `marlune serve` in headless Chromium and reports what
// it saw, for tests/python/test_web_page.py to judge.
//
//   node page.js URL VIEWS.json OUTDIR
//
// VIEWS.json: [{name, zoom, lat, lon, click?: [lon, lat]}]. For each view
// the page is opened at URL#zoom/lat/lon, the map waited for until every
// tile is drawn, and OUTDIR/<name>.png written (800 x 600, one device pixel
// per CSS pixel). Printed as JSON on stdout: the console errors, failed
// requests, and per view the soundings MapLibre placed (properties and
// screen position), the cursor read-out over the centre, and the popup's
// text after a click at `click`.
'use strict';

const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const CHROMIUM = process.env.MARLUNE_CHROMIUM || '/usr/bin/chromium';
const WIDTH = 800;
const HEIGHT = 600;

async function waitIdle(page) {
  await page.waitForFunction(() => window.marluneMap && window.marluneMap.loaded() &&
    window.marluneMap.areTilesLoaded() && !window.marluneMap.isMoving() &&
    window.marluneDecoding === 0,
  { timeout: 120000, polling: 100 });
  // One more frame for symbols that were placed after the last tile came.
  await page.evaluate(() => new Promise((resolve) => {
    const map = window.marluneMap;
    map.once('idle', resolve);
    map.triggerRepaint();
  }));
}

async function main() {
  const [url, viewsFile, outDir] = process.argv.slice(2);
  const views = JSON.parse(fs.readFileSync(viewsFile, 'utf8'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-sandbox',
      '--disable-gpu-sandbox', '--no-first-run', '--disable-extensions'],
  });
  const report = { console_errors: [], failed_requests: [], views: {} };
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: WIDTH, height: HEIGHT, deviceScaleFactor: 1 });
    page.on('console', async (msg) => {
      if (msg.type() !== 'error') return;
      // MapLibre logs Error objects: their message says what went wrong.
      const args = await Promise.all(msg.args().map((a) => a.evaluate(
        (v) => (v && v.message ? v.message : String(v))).catch(() => '?')));
      report.console_errors.push(msg.text() + (args.length ? ' ' + args.join(' ') : ''));
    });
    page.on('pageerror', (err) => report.console_errors.push(String(err)));
    page.on('requestfailed', (req) => report.failed_requests.push(req.url()));
    page.on('response', (res) => {
      if (res.status() >= 400) report.failed_requests.push(res.status() + ' ' + res.url());
    });
    let first = true;
    for (const view of views) {
      const target = url + '#' + view.zoom + '/' + view.lat + '/' + view.lon;
      if (first) {
        await page.goto(target, { waitUntil: 'load' });
        first = false;
      } else {
        // A new hash moves the map, as a shared link opened in the page would.
        await page.evaluate((t) => { location.href = t; }, target);
      }
      await waitIdle(page);
      const seen = await page.evaluate(() => {
        const map = window.marluneMap;
        const soundings = map.queryRenderedFeatures({ layers: ['soundings'] }).map((f) => ({
          properties: f.properties,
          lnglat: f.geometry.coordinates,
        }));
        const c = map.getCenter();
        return { soundings, center: [c.lng, c.lat], zoom: map.getZoom(), hash: location.hash };
      });
      await page.screenshot({ path: path.join(outDir, view.name + '.png') });
      await page.mouse.move(WIDTH / 2, HEIGHT / 2);
      seen.cursor = await page.$eval('#cursor', (el) => el.textContent);
      if (view.click) {
        const xy = await page.evaluate((ll) => {
          const p = window.marluneMap.project(ll);
          return [p.x, p.y];
        }, view.click);
        await page.mouse.click(xy[0], xy[1]);
        await page.waitForSelector('.maplibregl-popup', { timeout: 5000 }).catch(() => null);
        seen.popup = await page.evaluate(() => {
          const el = document.querySelector('.maplibregl-popup');
          return el ? el.textContent : null;
        });
        await page.evaluate(() => {
          for (const el of document.querySelectorAll('.maplibregl-popup')) el.remove();
        });
      }
      report.views[view.name] = seen;
    }
    await page.click('#show-updates');
    report.updates_visibility = await page.evaluate(
      () => window.marluneMap.getLayoutProperty('updates', 'visibility'));
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(report));
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
