import { afterEach, beforeEach, describe, it, mock } from 'node:test';
import assert from 'node:assert/strict';
import { SITE, bootstrap, createBrowser, resource } from './fake-browser.mjs';

const BRIDGE = resource('tavrinweb-bridge.js');

// A page of the site with the bridge injected as the app does it.
function appPage(options) {
  const browser = createBrowser(options);
  browser.run(bootstrap(SITE, BRIDGE));
  return browser;
}

function loadedPage(options) {
  const browser = appPage(options);
  browser.domContentLoaded();
  browser.clearSent();
  return browser;
}

const flush = () => new Promise((resolve) => setImmediate(resolve));

function track(promise) {
  const state = { status: 'pending', value: undefined };
  promise.then(
    (value) => Object.assign(state, { status: 'fulfilled', value }),
    (value) => Object.assign(state, { status: 'rejected', value }));
  return state;
}

// What the app evaluates when it has a push token.
const deliverToken = (browser, token) => {
  const literal = JSON.stringify(token);
  browser.run(`if(window.__tavrinTokenReply)window.__tavrinTokenReply(${literal});` +
    `else if(window.onSaaS_FCMToken)window.onSaaS_FCMToken(${literal})`);
};

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

describe('injection', () => {
  it('defines TavrinShell on the site in the top frame', () => {
    const browser = appPage();
    const shell = browser.window.TavrinShell;
    assert.equal(shell.isApp, true);
    assert.equal(shell.appMode, true);
    assert.equal(shell.version, '1.2.0');
    assert.equal(shell.hasIdentity(), false);
  });

  for (const [where, options] of [
    ['on another origin', { url: 'https://evil.example.net/shop' }],
    ['on the site over http', { url: 'http://shop.example.com/' }],
    ['in a subframe', { top: false }],
  ]) {
    it(`defines and sends nothing ${where}`, () => {
      const browser = appPage(options);
      assert.equal(browser.window.TavrinShell, undefined);
      assert.equal(browser.window.TavrinNative, undefined);
      assert.equal(Object.hasOwn(browser.window, 'onSaaS_FCMToken'), false);
      assert.equal(Object.hasOwn(browser.history, 'pushState'), false);
      browser.domContentLoaded();
      browser.load();
      browser.scrollDocument(0, 300);
      browser.history.pushState(null, '', '/elsewhere');
      mock.timers.tick(60_000);
      assert.deepEqual(browser.sent, []);
    });
  }

  it('defines nothing when run without the app', () => {
    const browser = createBrowser();
    browser.run(BRIDGE);
    browser.domContentLoaded();
    assert.equal(browser.window.TavrinShell, undefined);
    assert.equal(Object.hasOwn(browser.history, 'pushState'), false);
    assert.deepEqual(browser.sent, []);
  });

  it('keeps the first copy when injected twice', () => {
    const browser = appPage();
    const shell = browser.window.TavrinShell;
    const pushState = browser.history.pushState;
    browser.run(bootstrap(SITE, BRIDGE));
    assert.equal(browser.window.TavrinShell, shell);
    assert.equal(browser.history.pushState, pushState);

    browser.domContentLoaded();
    browser.history.pushState(null, '', '/cart');
    mock.timers.tick(1000);
    browser.scrollDocument(0, 80);
    assert.deepEqual(browser.messages().map((message) => message.type),
      ['ready', 'scrollState', 'scrollPosition', 'routeChanged', 'scrollState', 'scrollPosition']);
  });
});

describe('ready', () => {
  const readyCount = (browser) => browser.messages('ready').length;

  it('is sent once, at DOMContentLoaded', () => {
    const browser = appPage();
    mock.timers.tick(10_000);
    assert.equal(readyCount(browser), 0);
    browser.domContentLoaded();
    assert.equal(readyCount(browser), 1);
    browser.load();
    assert.equal(browser.window.TavrinShell.ready(), true);
    assert.equal(readyCount(browser), 1);
    assert.equal(browser.sent[0], '{"version":1,"type":"ready","payload":{}}');
  });

  for (const readyState of ['interactive', 'complete']) {
    it(`is sent right after injection into a document already ${readyState}`, () => {
      const browser = appPage({ readyState });
      assert.equal(readyCount(browser), 0);
      mock.timers.tick(0);
      assert.equal(readyCount(browser), 1);
      mock.timers.tick(10_000);
      assert.equal(readyCount(browser), 1);
    });
  }

  for (const [how, holdBack] of [
    ['<meta name="tavrin-ready" content="manual">', (browser) => {
      const meta = browser.document.createElement('meta');
      meta.setAttribute('name', 'tavrin-ready');
      meta.setAttribute('content', ' Manual ');
      browser.document.head.appendChild(meta);
    }],
    ['TavrinShell.holdReady()', (browser) => browser.window.TavrinShell.holdReady()],
  ]) {
    it(`is held back by ${how} until TavrinShell.ready(), then sent once`, () => {
      const browser = appPage();
      holdBack(browser);
      browser.domContentLoaded();
      browser.load();
      mock.timers.tick(10_000);
      assert.equal(readyCount(browser), 0);
      browser.window.TavrinShell.ready();
      browser.window.TavrinShell.ready();
      assert.equal(readyCount(browser), 1);
    });
  }

  it('is not held back by a tavrin-ready meta with other content', () => {
    const browser = appPage();
    const meta = browser.document.createElement('meta');
    meta.setAttribute('name', 'tavrin-ready');
    meta.setAttribute('content', 'auto');
    browser.document.head.appendChild(meta);
    browser.domContentLoaded();
    assert.equal(readyCount(browser), 1);
  });

  it('goes out at once when the site calls ready() early, and not again at DOMContentLoaded', () => {
    const browser = appPage();
    browser.window.TavrinShell.ready();
    assert.equal(readyCount(browser), 1);
    browser.domContentLoaded();
    assert.equal(readyCount(browser), 1);
  });

  it('is sent again when the page comes back from the back-forward cache', () => {
    const browser = appPage();
    browser.domContentLoaded();
    browser.dispatch('pageshow', { persisted: false });
    assert.equal(readyCount(browser), 1);
    browser.dispatch('pageshow', { persisted: true });
    assert.equal(readyCount(browser), 2);
  });

  it('stays held back on a restored page that has not called ready()', () => {
    const browser = appPage();
    browser.window.TavrinShell.holdReady();
    browser.domContentLoaded();
    browser.dispatch('pageshow', { persisted: true });
    assert.equal(readyCount(browser), 0);
  });
});

describe('route changes', () => {
  let browser;
  beforeEach(() => { browser = loadedPage(); });
  const routes = () => browser.messages('routeChanged').map((message) => message.payload.url);

  it('reports pushState and replaceState as absolute addresses, each change once', () => {
    const history = browser.window.history;
    history.pushState({ page: 2 }, '', '/orders?page=2#top');
    history.pushState({ page: 2 }, '', '/orders?page=2#top');
    history.replaceState({ page: 3 }, '');
    history.replaceState(null, '', 'details');
    history.pushState(null, '', `${SITE}/cart`);
    browser.dispatch('popstate');
    assert.deepEqual(routes(), [
      `${SITE}/orders?page=2#top`,
      `${SITE}/details`,
      `${SITE}/cart`,
    ]);
  });

  it('reports history traversal and hash routing, once per address', () => {
    const history = browser.window.history;
    history.pushState(null, '', '/a');
    history.pushState(null, '', '/b');
    history.back();
    browser.navigateToHash('#/settings');
    history.back();
    assert.deepEqual(routes(), [
      `${SITE}/a`,
      `${SITE}/b`,
      `${SITE}/a`,
      `${SITE}/a#/settings`,
      `${SITE}/a`,
    ]);
  });

  // Engines differ in which of the two events a fragment navigation fires.
  for (const events of [['popstate'], ['hashchange'], ['popstate', 'hashchange']]) {
    it(`reports a hash route announced by ${events.join(' and ')}`, () => {
      browser.location.href = `${SITE}/#/orders`;
      for (const type of events) browser.dispatch(type);
      assert.deepEqual(routes(), [`${SITE}/#/orders`]);
    });
  }

  it('lets the page see history errors and reports nothing for them', () => {
    assert.throws(() => browser.window.history.pushState(null, '', 'https://evil.example.net/'),
      /SecurityError/);
    assert.deepEqual(routes(), []);
  });
});

describe('scrolling', () => {
  const scrolls = (browser) =>
    browser.messages('scrollState', 'scrollPosition').map((message) => [message.type, message.payload]);

  it('reports the starting state once the page has loaded', () => {
    const browser = appPage();
    assert.deepEqual(scrolls(browser), []);
    browser.domContentLoaded();
    assert.deepEqual(scrolls(browser), [
      ['scrollState', { atTop: true }],
      ['scrollPosition', { x: 0, y: 0 }],
    ]);
  });

  it('reports at most once per 100 ms and always the final position', () => {
    const browser = loadedPage();
    browser.scrollDocument(0, 10);
    assert.deepEqual(scrolls(browser), [
      ['scrollState', { atTop: false }],
      ['scrollPosition', { x: 0, y: 10 }],
    ]);
    browser.clearSent();
    for (const y of [20, 30, 40]) {
      mock.timers.tick(30);
      browser.scrollDocument(0, y);
    }
    mock.timers.tick(9);
    assert.deepEqual(scrolls(browser), []);
    mock.timers.tick(1);
    assert.deepEqual(scrolls(browser), [['scrollPosition', { x: 0, y: 40 }]]);
    mock.timers.tick(1000);
    assert.equal(scrolls(browser).length, 1);

    browser.clearSent();
    browser.scrollDocument(0, 0);
    assert.deepEqual(scrolls(browser), [
      ['scrollState', { atTop: true }],
      ['scrollPosition', { x: 0, y: 0 }],
    ]);
  });

  for (const [x, y, expected] of [
    [12.5, 99.5, [['scrollState', { atTop: false }], ['scrollPosition', { x: 13, y: 100 }]]],
    [3.49, 0.6, [['scrollState', { atTop: false }], ['scrollPosition', { x: 3, y: 1 }]]],
    [-20, 40.2, [['scrollState', { atTop: false }], ['scrollPosition', { x: 0, y: 40 }]]],
    [0, 0.4, []],
    // Rubber-band overscroll above the top.
    [-1.5, -35.7, []],
    [7, -12, [['scrollPosition', { x: 7, y: 0 }]]],
  ]) {
    it(`reports (${x}, ${y}) as whole non-negative pixels`, () => {
      const browser = loadedPage();
      browser.scrollDocument(x, y);
      mock.timers.tick(100);
      assert.deepEqual(scrolls(browser), expected);
    });
  }

  describe('after a restore from the back-forward cache', () => {
    // The engine shows the cached page at the top and puts its offset back a little later.
    const setOffsetSilently = (browser, x, y) => {
      Object.assign(browser.window, { scrollX: x, scrollY: y });
      Object.assign(browser.document.documentElement, { scrollLeft: x, scrollTop: y });
    };
    const restored = (y) => {
      const browser = loadedPage();
      browser.scrollDocument(0, y);
      mock.timers.tick(1000);
      setOffsetSilently(browser, 0, 0);
      browser.clearSent();
      browser.dispatch('pageshow', { persisted: true });
      return browser;
    };

    it('reports the offset the engine restored, not the top it showed first', () => {
      const browser = restored(300);
      mock.timers.tick(5);
      setOffsetSilently(browser, 0, 300);
      assert.deepEqual(scrolls(browser), []);
      mock.timers.tick(1000);
      assert.deepEqual(scrolls(browser), [
        ['scrollState', { atTop: false }],
        ['scrollPosition', { x: 0, y: 300 }],
      ]);
    });

    it('reports at the scroll event of the restore', () => {
      const browser = restored(300);
      mock.timers.tick(5);
      browser.scrollDocument(0, 300);
      assert.deepEqual(scrolls(browser), [
        ['scrollState', { atTop: false }],
        ['scrollPosition', { x: 0, y: 300 }],
      ]);
      mock.timers.tick(1000);
      assert.equal(scrolls(browser).length, 2);
    });

    it('reports the top once it has stayed there for two frames', () => {
      const browser = restored(0);
      mock.timers.tick(16);
      assert.deepEqual(scrolls(browser), []);
      mock.timers.tick(16);
      assert.deepEqual(scrolls(browser), [
        ['scrollState', { atTop: true }],
        ['scrollPosition', { x: 0, y: 0 }],
      ]);
      mock.timers.tick(1000);
      assert.equal(scrolls(browser).length, 2);
    });

    it('reports after half a second while the offset keeps moving', () => {
      const browser = restored(300);
      for (let elapsed = 0; elapsed < 496; elapsed += 8) {
        mock.timers.tick(8);
        setOffsetSilently(browser, 0, elapsed);
      }
      assert.deepEqual(scrolls(browser), []);
      mock.timers.tick(4);
      assert.deepEqual(scrolls(browser), [
        ['scrollState', { atTop: false }],
        ['scrollPosition', { x: 0, y: 488 }],
      ]);
    });
  });

  it('sends scrollState only when being at the top changes', () => {
    const browser = loadedPage();
    for (const y of [10, 200, 5, 0, 0, 60]) {
      browser.scrollDocument(0, y);
      mock.timers.tick(250);
    }
    assert.deepEqual(browser.messages('scrollState').map((message) => message.payload.atTop),
      [false, true, false]);
  });

  it('follows the [data-app-scroll-root] element, found after load, instead of the document', () => {
    const browser = loadedPage();
    const root = browser.document.createElement('main');
    root.setAttribute('data-app-scroll-root', '');
    browser.document.body.appendChild(root);

    // The document's own offset does not count while the root exists.
    browser.scrollDocument(0, 40);
    assert.deepEqual(scrolls(browser), []);
    browser.scrollElement(root, 0, 250);
    mock.timers.tick(100);
    assert.deepEqual(scrolls(browser), [
      ['scrollState', { atTop: false }],
      ['scrollPosition', { x: 0, y: 250 }],
    ]);

    browser.clearSent();
    root.remove();
    mock.timers.tick(1000);
    browser.scrollDocument(0, 41);
    assert.deepEqual(scrolls(browser), [['scrollPosition', { x: 0, y: 41 }]]);
  });

  it('ignores scrolling inside other elements', () => {
    const browser = loadedPage();
    const carousel = browser.document.body.appendChild(browser.document.createElement('div'));
    browser.scrollElement(carousel, 500, 0);
    mock.timers.tick(1000);
    browser.scrollElement(carousel, 900, 30);
    mock.timers.tick(10);
    assert.deepEqual(scrolls(browser), []);
    // The carousel did not start an interval that would delay this report.
    browser.scrollDocument(0, 70);
    assert.deepEqual(scrolls(browser), [
      ['scrollState', { atTop: false }],
      ['scrollPosition', { x: 0, y: 70 }],
    ]);
  });
});

describe('TavrinShell calls', () => {
  for (const [name, call, text] of [
    ['share with text and url', (shell) => shell.share({ text: 'Look', url: `${SITE}/p/1` }),
      '{"version":1,"type":"share","payload":{"text":"Look","url":"https://shop.example.com/p/1"}}'],
    ['share with text only', (shell) => shell.share({ text: 'Say "hi"\n' }),
      '{"version":1,"type":"share","payload":{"text":"Say \\"hi\\"\\n"}}'],
    ['share with a string', (shell) => shell.share('Hello'),
      '{"version":1,"type":"share","payload":{"text":"Hello"}}'],
    ['share with a url only', (shell) => shell.share({ url: new URL(`${SITE}/p/2`) }),
      '{"version":1,"type":"share","payload":{"text":"","url":"https://shop.example.com/p/2"}}'],
    ['navigate', (shell) => shell.navigate('/orders/42'),
      '{"version":1,"type":"navigate","payload":{"path":"/orders/42"}}'],
    ['requestNotifications', (shell) => shell.requestNotifications(),
      '{"version":1,"type":"requestNotifications","payload":{}}'],
    ['setIdentity', (shell) => shell.setIdentity({ id: 42, email: 'ann@example.com', name: 'Ann' }),
      '{"version":1,"type":"identity","payload":{"id":42,"email":"ann@example.com","name":"Ann"}}'],
    ['setIdentity with only an id', (shell) => shell.setIdentity({ id: 'u-7' }),
      '{"version":1,"type":"identity","payload":{"id":"u-7","email":"","name":""}}'],
    ['setTags, keeping strings only', (shell) => shell.setTags(['vip', 'de', 3, null]),
      '{"version":1,"type":"tags","payload":{"tags":["vip","de"]}}'],
    ['setTags with none', (shell) => shell.setTags([]),
      '{"version":1,"type":"tags","payload":{"tags":[]}}'],
    ['logout', (shell) => shell.logout(),
      '{"version":1,"type":"logout","payload":{}}'],
    ['getPushToken', (shell) => shell.getPushToken() !== undefined,
      '{"version":1,"type":"fcmToken","payload":{}}'],
  ]) {
    it(`${name} sends exactly ${text}`, () => {
      const browser = appPage();
      assert.equal(call(browser.window.TavrinShell), true);
      assert.deepEqual(browser.sent, [text]);
    });
  }

  const cyclic = {};
  cyclic.self = cyclic;
  for (const [name, call] of [
    ['share with nothing to share', (shell) => shell.share({})],
    ['share without arguments', (shell) => shell.share()],
    ['navigate to an empty path', (shell) => shell.navigate('')],
    ['navigate to a number', (shell) => shell.navigate(42)],
    ['setIdentity without an object', (shell) => shell.setIdentity('ann')],
    ['setIdentity with a BigInt id', (shell) => shell.setIdentity({ id: 10n })],
    ['setIdentity with a cyclic id', (shell) => shell.setIdentity({ id: cyclic })],
    ['setIdentity with a throwing getter', (shell) => shell.setIdentity({ get email() { throw new Error('x'); } })],
    ['setTags without an array', (shell) => shell.setTags('vip')],
  ]) {
    it(`${name} returns false and sends nothing`, () => {
      const browser = appPage();
      assert.equal(call(browser.window.TavrinShell), false);
      assert.deepEqual(browser.sent, []);
    });
  }
});

describe('message size limit', () => {
  const overhead = Buffer.byteLength(JSON.stringify({ version: 1, type: 'share', payload: { text: '' } }));

  for (const [name, unit] of [
    ['ASCII', 'a'],
    ['2-byte UTF-8', 'é'],
    ['3-byte UTF-8', '€'],
    ['a surrogate pair', '😀'],
    ['escaped by JSON', '\n'],
  ]) {
    it(`sends 16384 bytes of ${name} and drops one byte more, then keeps working`, () => {
      const unitBytes = Buffer.byteLength(JSON.stringify(unit)) - 2;
      const room = 16384 - overhead;
      const text = unit.repeat(Math.floor(room / unitBytes)) + 'a'.repeat(room % unitBytes);
      assert.equal(Buffer.byteLength(JSON.stringify({ version: 1, type: 'share', payload: { text } })), 16384);

      const browser = appPage();
      const shell = browser.window.TavrinShell;
      assert.equal(shell.share({ text }), true);
      assert.equal(shell.share({ text: `${text}a` }), false);
      assert.equal(shell.share({ text: unit.repeat(100_000) }), false);
      assert.equal(browser.sent.length, 1);
      assert.equal(Buffer.byteLength(browser.sent[0]), 16384);
      assert.equal(shell.navigate('/'), true);
      assert.equal(browser.sent.length, 2);
    });
  }
});

describe('getPushToken', () => {
  it('resolves every waiting request with the token the app delivers', async () => {
    const browser = appPage();
    const shell = browser.window.TavrinShell;
    const first = shell.getPushToken();
    const second = shell.getPushToken();
    assert.equal(browser.messages('fcmToken').length, 2);
    deliverToken(browser, 'token-1');
    assert.deepEqual(await Promise.all([first, second]), ['token-1', 'token-1']);

    const third = shell.getPushToken();
    deliverToken(browser, 'token-2');
    assert.equal(await third, 'token-2');
  });

  it('chains to a handler that existed before the bridge', async () => {
    const browser = createBrowser();
    const seen = [];
    browser.window.onSaaS_FCMToken = (token) => seen.push(token);
    browser.run(bootstrap(SITE, BRIDGE));
    const token = browser.window.TavrinShell.getPushToken();
    deliverToken(browser, 'abc');
    assert.equal(await token, 'abc');
    assert.deepEqual(seen, ['abc']);
  });

  for (const [how, script] of [
    ['assigns', 'window.onSaaS_FCMToken = function (t) { window.seen.push(t); };'],
    ['declares', 'function onSaaS_FCMToken(t) { window.seen.push(t); }'],
    // What a global function declaration does to the property in browsers.
    ['defines', 'Object.defineProperty(window, "onSaaS_FCMToken", { value: function (t) { window.seen.push(t); },' +
      ' writable: true, enumerable: true, configurable: false });'],
    ['wraps the current', 'var previous = window.onSaaS_FCMToken;' +
      'window.onSaaS_FCMToken = function (t) { previous(t); window.seen.push(t); };'],
  ]) {
    it(`keeps resolving, and calls the site's handler once, when the site later ${how} a handler`, async () => {
      const browser = appPage();
      browser.window.seen = [];
      browser.run(script);
      const token = browser.window.TavrinShell.getPushToken();
      deliverToken(browser, 'xyz');
      assert.equal(await token, 'xyz');
      assert.deepEqual([...browser.window.seen], ['xyz']);
    });
  }

  // In an engine, a later script's global function declaration replaces the property with a
  // non-configurable data property; the token must still reach both the promise and the site.
  for (const [when, declareFirst] of [['after asking', false], ['before asking', true]]) {
    it(`resolves and calls a handler the site declares as a global function ${when}`, async () => {
      const browser = appPage();
      browser.window.seen = [];
      const declare = () => browser.declareGlobalFunction('onSaaS_FCMToken',
        'function onSaaS_FCMToken(t) { window.seen.push(t); }');
      if (declareFirst) declare();
      const token = track(browser.window.TavrinShell.getPushToken({ timeout: 5000 }));
      if (!declareFirst) declare();
      assert.equal(Object.getOwnPropertyDescriptor(browser.window, 'onSaaS_FCMToken').configurable, false);
      deliverToken(browser, 'xyz');
      await flush();
      assert.deepEqual([token.status, token.value], ['fulfilled', 'xyz']);
      assert.deepEqual([...browser.window.seen], ['xyz']);

      const next = browser.window.TavrinShell.getPushToken();
      deliverToken(browser, 'next');
      assert.equal(await next, 'next');
      assert.deepEqual([...browser.window.seen], ['xyz', 'next']);
    });
  }

  it("reaches the site's own handler on a page without the bridge", () => {
    const browser = createBrowser({ url: 'https://other.example.net/' });
    browser.run(bootstrap(SITE, BRIDGE));
    browser.window.seen = [];
    browser.declareGlobalFunction('onSaaS_FCMToken', 'function (t) { window.seen.push(t); }');
    deliverToken(browser, 'abc');
    assert.deepEqual([...browser.window.seen], ['abc']);
  });

  it("resolves even when the site's handler throws, which the app never sees", async () => {
    const browser = appPage();
    browser.window.onSaaS_FCMToken = () => { throw new Error('site bug'); };
    const token = browser.window.TavrinShell.getPushToken();
    assert.doesNotThrow(() => deliverToken(browser, 'abc'));
    assert.equal(await token, 'abc');
    assert.deepEqual(browser.reported.map((error) => error.message), ['site bug']);
  });

  it('rejects after the timeout while a request without one keeps waiting', async () => {
    const browser = appPage();
    const shell = browser.window.TavrinShell;
    const timed = track(shell.getPushToken({ timeout: 1000 }));
    const open = track(shell.getPushToken());
    mock.timers.tick(999);
    await flush();
    assert.equal(timed.status, 'pending');
    mock.timers.tick(1);
    await flush();
    assert.equal(timed.status, 'rejected');
    assert.equal(timed.value.name, 'TimeoutError');

    mock.timers.tick(600_000);
    await flush();
    assert.equal(open.status, 'pending');
    deliverToken(browser, 'late');
    await flush();
    assert.deepEqual([timed.status, open.status, open.value], ['rejected', 'fulfilled', 'late']);
  });

  it('rejects at once when the request cannot be sent', async () => {
    const browser = appPage();
    browser.window.webkit.messageHandlers.TavrinWeb.postMessage = () => { throw new Error('gone'); };
    const token = track(browser.window.TavrinShell.getPushToken({ timeout: 5000 }));
    await flush();
    assert.equal(token.status, 'rejected');
    assert.notEqual(token.value.name, 'TimeoutError');
  });
});

describe("the app's state", () => {
  it('is read when asked: identity, app mode and version', () => {
    const browser = appPage();
    const shell = browser.window.TavrinShell;
    browser.run('window.__tavrinHasIdentity=true');
    assert.equal(shell.hasIdentity(), true);
    browser.run('window.__tavrinHasIdentity=false');
    assert.equal(shell.hasIdentity(), false);
    browser.run('window.__tavrinAppMode=false; window.__tavrinVersion="1.3.0"');
    assert.equal(shell.appMode, false);
    assert.equal(shell.version, '1.3.0');
  });
});

describe('app events', () => {
  const beforeNavigate = (browser) => browser.dispatch('tavrin:beforeNavigate',
    { cancelable: true, detail: { path: `${SITE}/orders/7` } });

  for (const [name, handler, takenOver] of [
    ['returns true', () => true, true],
    ['calls preventDefault', (path, event) => { event.preventDefault(); }, true],
    ['returns nothing', () => undefined, false],
    ['returns another truthy value', () => 'yes', false],
    ['throws', () => { throw new Error('router bug'); }, false],
  ]) {
    it(`onBeforeNavigate: a handler that ${name} ${takenOver ? 'takes over' : 'leaves'} the navigation`, () => {
      const browser = appPage();
      const paths = [];
      browser.window.TavrinShell.onBeforeNavigate((path, event) => {
        paths.push(path);
        return handler(path, event);
      });
      const event = beforeNavigate(browser);
      assert.equal(event.defaultPrevented, takenOver);
      assert.deepEqual(paths, [`${SITE}/orders/7`]);
      assert.equal(browser.reported.length, name === 'throws' ? 1 : 0);
    });
  }

  it('onScrollToTop calls the handler with the event', () => {
    const browser = appPage();
    const types = [];
    browser.window.TavrinShell.onScrollToTop((event) => types.push(event.type));
    browser.dispatch('tavrin:scrollToTop');
    assert.deepEqual(types, ['tavrin:scrollToTop']);
  });

  it('the returned functions unsubscribe', () => {
    const browser = appPage();
    const shell = browser.window.TavrinShell;
    const calls = [];
    const offNavigate = shell.onBeforeNavigate(() => calls.push('navigate') > 0);
    const offTop = shell.onScrollToTop(() => calls.push('top'));
    offNavigate();
    offTop();
    assert.equal(beforeNavigate(browser).defaultPrevented, false);
    browser.dispatch('tavrin:scrollToTop');
    assert.deepEqual(calls, []);
  });

  it('ignores handlers that are not functions', () => {
    const browser = appPage();
    const shell = browser.window.TavrinShell;
    assert.equal(typeof shell.onBeforeNavigate(null), 'function');
    assert.equal(typeof shell.onScrollToTop('x'), 'function');
    assert.equal(beforeNavigate(browser).defaultPrevented, false);
    assert.equal(browser.window.listenerCount('tavrin:beforeNavigate'), 0);
  });
});
