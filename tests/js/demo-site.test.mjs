// The demo shop and the demo app's bundle: the site is self-contained (no outside resources,
// every local reference exists), its scripts parse, and the bundle points at it consistently.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, realpathSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const SITE = join(ROOT, 'demo/site');
const BUNDLE = join(ROOT, 'demo/bundle');

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? filesUnder(join(dir, entry.name)) : [join(dir, entry.name)]);
}

const pages = filesUnder(SITE).filter((file) => file.endsWith('.html'));
const scripts = filesUnder(SITE).filter((file) => file.endsWith('.js'));

// Where a site address (path, query and fragment) lands in the directory, as a static server
// serves it: a directory address gives its index.html.
function fileFor(address) {
  const path = decodeURIComponent(new URL(address, 'https://shop.localhost').pathname);
  const file = join(SITE, path);
  return path.endsWith('/') ? join(file, 'index.html') : file;
}

function attributes(html, name) {
  return [...html.matchAll(new RegExp(`\\b${name}="([^"]*)"`, 'g'))].map((match) => match[1]);
}

test('the site has its five pages', () => {
  const names = pages.map((file) => relative(SITE, file)).sort();
  assert.deepEqual(names, ['account/index.html', 'checkout/index.html', 'index.html',
                           'orders/index.html', 'shop/index.html']);
});

test('pages load nothing from outside the site and every local reference exists', () => {
  for (const page of pages) {
    const html = readFileSync(page, 'utf8');
    const name = relative(SITE, page);
    for (const src of attributes(html, 'src')) {
      assert.match(src, /^\/[^/]/, `${name}: src ${src} must be a path on the site`);
      assert.ok(existsSync(fileFor(src)), `${name}: ${src} is missing`);
    }
    for (const link of html.match(/<link\b[^>]*>/g) || []) {
      assert.match(link, /href="\/[^/]/, `${name}: ${link} must load from the site`);
    }
    for (const href of attributes(html, 'href')) {
      // Links may leave the site (an https page, a phone number); nothing else may.
      if (href === '#' || /^(tel:|https:\/\/)/.test(href)) continue;
      assert.match(href, /^\/[^/]/, `${name}: href ${href} must be a site path, https: or tel:`);
      assert.ok(existsSync(fileFor(href)), `${name}: ${href} is missing`);
    }
    assert.ok(html.includes('src="/assets/app.js"'), `${name} loads the shared script`);
  }
  for (const file of [...scripts, ...filesUnder(SITE).filter((f) => f.endsWith('.css'))]) {
    assert.doesNotMatch(readFileSync(file, 'utf8'), /url\(\s*['"]?(https?:)?\/\//,
                        `${relative(SITE, file)} loads from outside`);
  }
});

test('the site shows a link to an outside site and a phone number', () => {
  const html = pages.map((page) => readFileSync(page, 'utf8')).join('\n');
  assert.match(html, /href="https:\/\/[^"]+"/);
  assert.match(html, /href="tel:\+?[0-9]+"/);
});

test('the site scripts parse and address the app only through window.TavrinShell', () => {
  for (const file of scripts) {
    const text = readFileSync(file, 'utf8');
    assert.doesNotThrow(() => new vm.Script(text, { filename: file }), relative(SITE, file));
    assert.doesNotMatch(text, /TavrinNative|webkit\.messageHandlers/,
                        `${relative(SITE, file)} must use the page bridge's API, not its wire`);
  }
});

test('catalogue pictures and server-side receipts exist', () => {
  const products = JSON.parse(readFileSync(join(SITE, 'data/products.json'), 'utf8'));
  assert.equal(new Set(products.map((p) => p.id)).size, products.length, 'product ids are unique');
  for (const product of products) {
    assert.ok(existsSync(fileFor(product.art)), `${product.id}: ${product.art} is missing`);
    assert.ok(Number.isInteger(product.price) && product.price > 0, `${product.id}: price in cents`);
  }
  const app = readFileSync(join(SITE, 'assets/app.js'), 'utf8');
  const receipts = [...app.matchAll(/receiptPdf: '([^']+)'/g)].map((match) => match[1]);
  assert.ok(receipts.length > 0);
  for (const receipt of receipts) {
    // "?download" makes the backend answer with Content-Disposition: attachment.
    assert.match(receipt, /\?download=1$/);
    const file = fileFor(receipt);
    assert.ok(readFileSync(file).subarray(0, 5).toString() === '%PDF-', `${receipt} is a PDF`);
  }
});

test('the bundle points the app at the demo site on one local port', () => {
  const info = JSON.parse(readFileSync(join(BUNDLE, 'Info.json'), 'utf8'));
  const config = JSON.parse(readFileSync(join(BUNDLE, 'bundled-config.json'), 'utf8'));
  const api = new URL(info.API_BASE_URL);
  const site = new URL(config.targetUrl);
  assert.equal(api.protocol, 'https:');
  assert.equal(api.hostname, 'api.localhost');
  assert.equal(site.protocol, 'https:');
  assert.equal(site.hostname, 'shop.localhost');
  assert.equal(site.port, api.port, 'one backend listener serves both names');
  assert.match(info.APP_ID, /^[A-Za-z_][\w-]*(\.[A-Za-z_][\w-]*)+$/);
  assert.ok(info.APP_TOKEN && info.APP_TOKEN !== 'missing_appid');

  for (const address of [config.startUrl, ...config.features.navigationTabs.map((tab) => tab.path)]) {
    const url = new URL(address, config.targetUrl);
    assert.equal(url.origin, site.origin, `${address} is on the site`);
    assert.ok(statSync(fileFor(url.pathname)).isFile(), `${address} has a page`);
  }
  assert.deepEqual(config.features.hiddenNavPaths, ['/checkout']);
  assert.ok(existsSync(fileFor('/checkout/')), 'the hidden page exists');
});

test('the bundle carries the page scripts of src/resources, not copies of its own', () => {
  for (const name of ['tavrinweb-bridge.js', 'location-bridge.js']) {
    assert.equal(realpathSync(join(BUNDLE, name)), realpathSync(join(ROOT, 'src/resources', name)));
  }
  const colours = JSON.parse(readFileSync(join(BUNDLE, 'assets/colors.json'), 'utf8'));
  assert.match(colours.LaunchBackgroundColor, /^#[0-9A-Fa-f]{6}$/);
  assert.ok(existsSync(join(BUNDLE, 'assets/LaunchLogo.svg')));
});
