// The scripts the app itself sends to pages (the page bridge's engine side and a session's own
// scripts), each one function expression that the app calls with JSON arguments.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { FakeElement, FakeEvent, SITE, bootstrap, call, createBrowser, resource } from './fake-browser.mjs';

const FILES = [
  'session-bootstrap.js', 'restore-scroll.js', 'before-navigate.js',
  'bridge-listener.js', 'bridge-shim.js', 'navigation-watch.js', 'download-intent.js',
];

// Values from the page's realm, comparable with plain objects.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A message event as the engine delivers it to the top window (its source: the window as the
// page sees it).
function messageEvent(browser, data, { trusted = true, source = browser.run('window'), origin = SITE } = {}) {
  const event = new FakeEvent('message');
  Object.assign(event, { isTrusted: trusted, source, data, origin });
  return event;
}

describe('every script file', () => {
  for (const name of FILES) {
    it(`${name} is one function expression`, () => {
      const value = vm.runInNewContext(resource(name), {}, { filename: name });
      assert.equal(typeof value, 'function', name);
    });
  }
});

describe('session-bootstrap.js', () => {
  it('gives the site its details and runs the bridge inside', () => {
    const browser = createBrowser();
    browser.run(bootstrap(SITE, 'window.bridgeRan = __tavrinVersion;',
      { appMode: false, version: '2.0', hasIdentity: true }));
    const { window } = browser;
    assert.equal(window.__tavrinAppMode, false);
    assert.equal(window.__tavrinVersion, '2.0');
    assert.equal(window.__tavrinHasIdentity, true);
    assert.equal(window.bridgeRan, '2.0');
    window.TavrinNative.postMessage('{"type":"ready"}');
    assert.deepEqual(browser.sent, ['{"type":"ready"}']);
  });

  for (const [what, options, origin] of [
    ['another origin', {}, 'https://other.example.com'],
    ['a frame', { top: false }, SITE],
  ]) {
    it(`does nothing in ${what}`, () => {
      const browser = createBrowser(options);
      browser.run(bootstrap(origin, 'window.bridgeRan = true;'));
      assert.equal(browser.window.bridgeRan, undefined);
      assert.equal(browser.window.TavrinNative, undefined);
    });
  }
});

describe('restore-scroll.js', () => {
  it('scrolls the page\'s own scroll root when it has one, else the document', () => {
    const browser = createBrowser();
    browser.run(call(resource('restore-scroll.js'), 3, 420));
    assert.equal(browser.document.documentElement.scrollTop, 420);
    assert.equal(browser.document.documentElement.scrollLeft, 3);

    const root = browser.document.body.appendChild(
      new FakeElement(browser.document, 'main', { 'data-app-scroll-root': '' }));
    browser.run(call(resource('restore-scroll.js'), 0, 90));
    assert.equal(root.scrollTop, 90);
    assert.equal(browser.document.documentElement.scrollTop, 420);
  });
});

describe('before-navigate.js', () => {
  it('is true only when the page cancels the navigation', () => {
    const browser = createBrowser();
    const paths = [];
    browser.window.addEventListener('tavrin:beforeNavigate', (event) => paths.push(event.detail.path));
    assert.equal(browser.run(call(resource('before-navigate.js'), `${SITE}/a`)), false);
    browser.window.addEventListener('tavrin:beforeNavigate', (event) => event.preventDefault());
    assert.equal(browser.run(call(resource('before-navigate.js'), `${SITE}/b`)), true);
    assert.deepEqual(paths, [`${SITE}/a`, `${SITE}/b`]);
  });
});

describe('bridge-shim.js and bridge-listener.js', () => {
  function bridgedPage(limit = -1) {
    const browser = createBrowser();
    const received = [];
    browser.window.webkit.messageHandlers.TavrinWeb = { postMessage: (value) => received.push(plain(value)) };
    browser.run(call(resource('bridge-listener.js'), ['TavrinWeb'], limit));
    return { browser, received };
  }

  it('the shim forwards every handler\'s messages to the top window', () => {
    const browser = createBrowser();
    const posted = [];
    browser.window.top = { postMessage: (data, target) => posted.push([plain(data), target]) };
    browser.run(call(resource('bridge-shim.js'), ['TavrinWeb', 'other']));
    browser.window.webkit.messageHandlers.TavrinWeb.postMessage('{"type":"ready"}');
    browser.window.webkit.messageHandlers.other.postMessage({ a: 1 });
    assert.deepEqual(posted, [
      [{ tavrinBridge: 'TavrinWeb', body: '{"type":"ready"}' }, '*'],
      [{ tavrinBridge: 'other', body: { a: 1 } }, '*'],
    ]);
    assert.throws(() => { browser.window.webkit.messageHandlers.TavrinWeb.postMessage = null; });
  });

  it('the listener forwards the top window\'s own messages with the engine\'s origin', () => {
    const { browser, received } = bridgedPage();
    browser.window.dispatchEvent(messageEvent(browser, { tavrinBridge: 'TavrinWeb', body: 'hi' }));
    browser.window.dispatchEvent(messageEvent(browser, { tavrinBridge: 'TavrinWeb' }));
    assert.deepEqual(received, [
      { handler: 'TavrinWeb', mainFrame: true, origin: SITE, body: 'hi' },
      { handler: 'TavrinWeb', mainFrame: true, origin: SITE, body: null },
    ]);
  });

  for (const [what, data, options, limit] of [
    ['an untrusted event', { tavrinBridge: 'TavrinWeb', body: 'x' }, { trusted: false }, -1],
    ['a frame\'s message', { tavrinBridge: 'TavrinWeb', body: 'x' }, { source: {} }, -1],
    ['an unknown handler', { tavrinBridge: 'nope', body: 'x' }, {}, -1],
    ['a message not from the shim', 'TavrinWeb', {}, -1],
    ['text over the limit', { tavrinBridge: 'TavrinWeb', body: 'abcd' }, {}, 3],
    ['no text under a limit', { tavrinBridge: 'TavrinWeb', body: { a: 1 } }, {}, 3],
  ]) {
    it(`the listener drops ${what}`, () => {
      const { browser, received } = bridgedPage(limit);
      browser.window.dispatchEvent(messageEvent(browser, data, options));
      assert.deepEqual(received, []);
    });
  }
});

describe('navigation-watch.js and download-intent.js', () => {
  function watchedPage(script, handler) {
    const browser = createBrowser();
    const reports = [];
    browser.window.webkit.messageHandlers[handler] = { postMessage: (value) => reports.push(plain(value)) };
    browser.run(call(resource(script), handler));
    return { browser, reports };
  }
  function link(browser, attributes, properties) {
    const element = browser.document.body.appendChild(new FakeElement(browser.document, 'a', attributes));
    return Object.assign(element, properties);
  }
  function click(browser, target) {
    target.dispatchEvent(new FakeEvent('click', { bubbles: true }));
  }

  it('reports link activations that navigate the top frame', () => {
    const { browser, reports } = watchedPage('navigation-watch.js', 'nav');
    click(browser, link(browser, { href: '/a' }, { href: `${SITE}/a`, target: '' }));
    click(browser, link(browser, { href: '/b' }, { href: `${SITE}/b`, target: '_blank' }));
    click(browser, link(browser, { href: '/c' }, { href: `${SITE}/c`, target: '_TOP' }));
    assert.deepEqual(reports, [
      { url: `${SITE}/a`, anyQuery: false },
      { url: `${SITE}/c`, anyQuery: false },
    ]);
  });

  it('reports nothing in a frame', () => {
    const browser = createBrowser({ top: false });
    const reports = [];
    browser.window.webkit.messageHandlers.nav = { postMessage: (value) => reports.push(value) };
    browser.run(call(resource('navigation-watch.js'), 'nav'));
    click(browser, link(browser, { href: '/a' }, { href: `${SITE}/a`, target: '' }));
    assert.deepEqual(reports, []);
  });

  it('reports clicked links with a download attribute', () => {
    const { browser, reports } = watchedPage('download-intent.js', 'download');
    click(browser, link(browser, { href: '/r.pdf', download: '' }, { href: `${SITE}/r.pdf` }));
    click(browser, link(browser, { href: '/page' }, { href: `${SITE}/page` }));
    assert.deepEqual(reports, [`${SITE}/r.pdf`]);
  });
});
