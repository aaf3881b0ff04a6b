import { afterEach, beforeEach, describe, it, mock } from 'node:test';
import assert from 'node:assert/strict';
import { FakeGeolocation, SITE, bootstrap, createBrowser, resource } from './fake-browser.mjs';

const BRIDGE = resource('tavrinweb-bridge.js');
const LOCATION = resource('location-bridge.js');

// Both scripts in the order the app injects them.
function appPage(options) {
  const browser = createBrowser(options);
  browser.run(bootstrap(SITE, BRIDGE));
  browser.run(LOCATION);
  return browser;
}

const geolocationOf = (browser) => browser.window.navigator.geolocation;

// Requests as the app received them.
const requests = (browser) =>
  browser.messages('location', 'clearLocation').map((message) => [message.type, message.payload]);

// How the app answers.
const reply = (browser, id, result) =>
  browser.run(`if(window.__tavrinLocationReply)window.__tavrinLocationReply(${id},${JSON.stringify(result)})`);

function recorder() {
  const calls = [];
  const callback = (value) => { calls.push(value); };
  callback.calls = calls;
  return callback;
}

// Values from the page's realm, comparable with plain objects.
const plain = (value) => JSON.parse(JSON.stringify(value));

const FIX = {
  coords: {
    latitude: 52.52, longitude: 13.405, accuracy: 12,
    altitude: 34.5, altitudeAccuracy: 3, speed: 1.5, heading: 270,
  },
  timestamp: 1767225600123.7,
};

const errorObject = (code, message) =>
  ({ code, message, PERMISSION_DENIED: 1, POSITION_UNAVAILABLE: 2, TIMEOUT: 3 });

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

describe('pages outside the app', () => {
  for (const [where, options, injectBootstrap] of [
    ['another origin', { url: 'https://maps.example.net/' }, true],
    ['a subframe of the site', { top: false }, true],
    ['a page without the app', {}, false],
  ]) {
    it(`keep their own geolocation on ${where}`, () => {
      const geolocation = new FakeGeolocation();
      const browser = createBrowser({ ...options, geolocation });
      if (injectBootstrap) browser.run(bootstrap(SITE, BRIDGE));
      browser.run(LOCATION);

      assert.equal(geolocationOf(browser), geolocation);
      assert.deepEqual(Object.keys(geolocation), ['calls', 'nextWatch']);
      assert.equal(browser.window.__tavrinLocationReply, undefined);
      const success = recorder();
      geolocation.getCurrentPosition(success);
      assert.equal(geolocation.watchPosition(success), 100);
      assert.deepEqual(geolocation.calls.map(([name]) => name), ['getCurrentPosition', 'watchPosition']);
      assert.deepEqual(browser.sent, []);
    });
  }
});

describe('getCurrentPosition', () => {
  for (const [name, coords, expectedCoords] of [
    ['all values', FIX.coords, FIX.coords],
    ['only the required values', { latitude: -33.9, longitude: 151.2, accuracy: 65 },
      { latitude: -33.9, longitude: 151.2, accuracy: 65,
        altitude: null, altitudeAccuracy: null, heading: null, speed: null }],
  ]) {
    it(`passes a position with ${name} to the success callback, once`, () => {
      const browser = appPage();
      const success = recorder();
      const error = recorder();
      const result = geolocationOf(browser).getCurrentPosition(success, error,
        { enableHighAccuracy: true, maximumAge: 60_000 });
      assert.equal(result, undefined);
      assert.deepEqual(browser.messages('location').map((message) => JSON.stringify(message)),
        ['{"version":1,"type":"location","payload":{"id":1,"watch":false}}']);

      reply(browser, 1, { coords, timestamp: FIX.timestamp });
      reply(browser, 1, { coords, timestamp: FIX.timestamp });
      assert.equal(success.calls.length, 1);
      const position = success.calls[0];
      assert.deepEqual(plain(position), { coords: expectedCoords, timestamp: 1767225600124 });
      assert.equal(Object.isFrozen(position) && Object.isFrozen(position.coords), true);
      assert.deepEqual(error.calls, []);
      assert.deepEqual(requests(browser), [['location', { id: 1, watch: false }]]);
    });
  }

  for (const [name, result, expected] of [
    ['permission denied', { error: { code: 1, message: 'Location permission was denied.' } },
      errorObject(1, 'Location permission was denied.')],
    ['unavailable', { error: { code: 2, message: 'Too many location requests.' } },
      errorObject(2, 'Too many location requests.')],
    ['timeout', { error: { code: 3, message: 'Location request timed out.' } },
      errorObject(3, 'Location request timed out.')],
    ['an unknown code', { error: { code: 9 } },
      errorObject(2, 'Location could not be determined.')],
    ['a position without coordinates', { coords: { latitude: 1 }, timestamp: 5 },
      errorObject(2, 'Location could not be determined.')],
    ['nothing', null, errorObject(2, 'Location could not be determined.')],
  ]) {
    it(`passes an error to the error callback for ${name}, once`, () => {
      const browser = appPage();
      const success = recorder();
      const error = recorder();
      geolocationOf(browser).getCurrentPosition(success, error);
      reply(browser, 1, result);
      reply(browser, 1, FIX);
      assert.deepEqual(error.calls.map(plain), [expected]);
      assert.deepEqual(success.calls, []);
    });
  }

  it('requires a success callback', () => {
    const browser = appPage();
    assert.throws(() => geolocationOf(browser).getCurrentPosition(), {
      name: 'TypeError',
      message: 'geolocation.getCurrentPosition needs a success callback function.',
    });
    assert.throws(() => geolocationOf(browser).watchPosition(null), {
      name: 'TypeError',
      message: 'geolocation.watchPosition needs a success callback function.',
    });
    assert.deepEqual(requests(browser), []);
  });
});

describe('watchPosition', () => {
  it('passes every answer until clearWatch, which tells the app', () => {
    const browser = appPage();
    const geolocation = geolocationOf(browser);
    const success = recorder();
    const id = geolocation.watchPosition(success);
    assert.equal(Number.isInteger(id) && id > 0, true);
    for (const latitude of [1, 2, 3]) reply(browser, id, { ...FIX, coords: { ...FIX.coords, latitude } });
    assert.deepEqual(success.calls.map((position) => position.coords.latitude), [1, 2, 3]);

    geolocation.clearWatch(id);
    reply(browser, id, FIX);
    geolocation.clearWatch(id);
    geolocation.clearWatch(999);
    assert.equal(success.calls.length, 3);
    assert.deepEqual(requests(browser), [
      ['location', { id, watch: true }],
      ['clearLocation', { id }],
    ]);
  });

  it('ends at an error; the app has forgotten it already', () => {
    const browser = appPage();
    const geolocation = geolocationOf(browser);
    const success = recorder();
    const error = recorder();
    const id = geolocation.watchPosition(success, error);
    reply(browser, id, FIX);
    reply(browser, id, { error: { code: 2, message: 'Location could not be determined.' } });
    reply(browser, id, FIX);
    geolocation.clearWatch(id);
    assert.equal(success.calls.length, 1);
    assert.deepEqual(error.calls.map(plain), [errorObject(2, 'Location could not be determined.')]);
    assert.deepEqual(requests(browser), [['location', { id, watch: true }]]);
  });
});

describe('request ids', () => {
  it('are unique across one-shot requests and watches, and clearWatch ignores one-shot ids', () => {
    const browser = appPage();
    const geolocation = geolocationOf(browser);
    const success = recorder();
    const watchIds = [];
    for (let i = 0; i < 3; i++) {
      geolocation.getCurrentPosition(success);
      watchIds.push(geolocation.watchPosition(success));
    }
    const sent = browser.messages('location').map((message) => message.payload);
    const ids = sent.map((payload) => payload.id);
    assert.equal(new Set(ids).size, 6);
    assert.deepEqual(sent.filter((payload) => payload.watch).map((payload) => payload.id), watchIds);

    const oneShotId = sent.find((payload) => !payload.watch).id;
    geolocation.clearWatch(oneShotId);
    reply(browser, oneShotId, FIX);
    assert.equal(success.calls.length, 1);
    assert.deepEqual(browser.messages('clearLocation'), []);
  });
});

describe('page-side timeout', () => {
  for (const [timeout, firesAfter] of [
    [5000, 5000],
    [14_999, 14_999],
    [0, 0],
    [-5, 0],
    [15_000, null],
    [Infinity, null],
    [undefined, null],
  ]) {
    const outcome = firesAfter === null ? 'leaves it to the app' : `answers TIMEOUT after ${firesAfter} ms`;
    it(`timeout ${timeout} ${outcome}`, () => {
      const browser = appPage();
      const success = recorder();
      const error = recorder();
      geolocationOf(browser).getCurrentPosition(success, error, { timeout });
      assert.deepEqual(error.calls, []);
      if (firesAfter === null) {
        mock.timers.tick(600_000);
        assert.deepEqual(error.calls, []);
        reply(browser, 1, FIX);
        assert.equal(success.calls.length, 1);
        assert.deepEqual(requests(browser), [['location', { id: 1, watch: false }]]);
        return;
      }
      if (firesAfter > 0) {
        mock.timers.tick(firesAfter - 1);
        assert.deepEqual(error.calls, []);
      }
      mock.timers.tick(1);
      assert.deepEqual(error.calls.map(plain), [errorObject(3, 'Location request timed out.')]);
      assert.deepEqual(requests(browser), [
        ['location', { id: 1, watch: false }],
        ['clearLocation', { id: 1 }],
      ]);
      reply(browser, 1, FIX);
      assert.deepEqual(success.calls, []);
    });
  }

  it('is cancelled by an earlier answer, for a watch by its first answer', () => {
    const browser = appPage();
    const geolocation = geolocationOf(browser);
    const success = recorder();
    const error = recorder();
    geolocation.getCurrentPosition(success, error, { timeout: 5000 });
    const watchId = geolocation.watchPosition(success, error, { timeout: 5000 });
    mock.timers.tick(1000);
    reply(browser, 1, FIX);
    reply(browser, watchId, FIX);
    mock.timers.tick(60_000);
    reply(browser, watchId, FIX);
    assert.equal(success.calls.length, 3);
    assert.deepEqual(error.calls, []);
    assert.deepEqual(browser.messages('clearLocation'), []);
  });

  it('ends a watch that got no answer in time', () => {
    const browser = appPage();
    const success = recorder();
    const error = recorder();
    const id = geolocationOf(browser).watchPosition(success, error, { timeout: 2000 });
    mock.timers.tick(2000);
    reply(browser, id, FIX);
    assert.deepEqual(error.calls.map((failure) => failure.code), [3]);
    assert.deepEqual(success.calls, []);
    assert.deepEqual(requests(browser), [['location', { id, watch: true }], ['clearLocation', { id }]]);
  });
});

describe('robustness', () => {
  it('keeps answering after callbacks throw', () => {
    const browser = appPage();
    const geolocation = geolocationOf(browser);
    const success = recorder();
    geolocation.getCurrentPosition(() => { throw new Error('success bug'); });
    const watchId = geolocation.watchPosition(success, () => { throw new Error('error bug'); });
    geolocation.getCurrentPosition(success);

    assert.doesNotThrow(() => reply(browser, 1, FIX));
    assert.doesNotThrow(() => reply(browser, watchId, { error: { code: 1, message: 'denied' } }));
    reply(browser, 3, FIX);
    assert.equal(success.calls.length, 1);
    assert.deepEqual(browser.reported.map((error) => error.message), ['success bug', 'error bug']);
  });

  it('chains to a __tavrinLocationReply defined before it', () => {
    const browser = createBrowser();
    browser.run(bootstrap(SITE, BRIDGE));
    const earlier = [];
    browser.window.__tavrinLocationReply = (id, result) => earlier.push([id, plain(result)]);
    browser.run(LOCATION);

    const success = recorder();
    geolocationOf(browser).getCurrentPosition(success);
    reply(browser, 1, FIX);
    reply(browser, 77, { error: { code: 1, message: 'x' } });
    assert.equal(success.calls.length, 1);
    assert.deepEqual(earlier, [[1, FIX], [77, { error: { code: 1, message: 'x' } }]]);
  });

  it('installs once when injected twice', () => {
    const browser = appPage();
    const geolocation = geolocationOf(browser);
    const methods = [geolocation.getCurrentPosition, geolocation.watchPosition, geolocation.clearWatch];
    const replyFunction = browser.window.__tavrinLocationReply;
    browser.run(LOCATION);
    assert.deepEqual([geolocation.getCurrentPosition, geolocation.watchPosition, geolocation.clearWatch],
      methods);
    assert.equal(browser.window.__tavrinLocationReply, replyFunction);

    const success = recorder();
    geolocation.getCurrentPosition(success);
    reply(browser, 1, FIX);
    assert.equal(success.calls.length, 1);
    assert.equal(browser.messages('location').length, 1);
  });
});

describe('installation', () => {
  it('patches the existing geolocation object in place', () => {
    const geolocation = new FakeGeolocation();
    const browser = appPage({ geolocation });
    assert.equal(geolocationOf(browser), geolocation);
    const success = recorder();
    geolocation.getCurrentPosition(success);
    reply(browser, 1, FIX);
    assert.equal(success.calls.length, 1);
    assert.deepEqual(geolocation.calls, []);
  });

  for (const [name, geolocation] of [
    ['has no geolocation', null],
    ['has a geolocation object that cannot be changed', Object.freeze(new FakeGeolocation())],
  ]) {
    it(`gives a page that ${name} a working navigator.geolocation`, () => {
      const browser = appPage({ geolocation });
      const replacement = geolocationOf(browser);
      assert.notEqual(replacement, undefined);
      assert.notEqual(replacement, geolocation);
      const success = recorder();
      const id = replacement.watchPosition(success);
      reply(browser, id, FIX);
      replacement.clearWatch(id);
      assert.equal(success.calls.length, 1);
      assert.deepEqual(requests(browser), [['location', { id, watch: true }], ['clearLocation', { id }]]);
    });
  }

  it("uses the browser's own geolocation once window.TavrinNative has gone", () => {
    const geolocation = new FakeGeolocation();
    const browser = appPage({ geolocation });
    browser.run('delete window.TavrinNative');
    const success = recorder();
    const error = recorder();
    const options = { timeout: 10 };
    geolocation.getCurrentPosition(success, error, options);
    const id = geolocation.watchPosition(success, error);
    geolocation.clearWatch(id);
    assert.deepEqual(geolocation.calls, [
      ['getCurrentPosition', success, error, options],
      ['watchPosition', success, error, undefined],
      ['clearWatch', 100],
    ]);
    assert.deepEqual(requests(browser), []);
  });

  it('answers POSITION_UNAVAILABLE, later, once window.TavrinNative has gone on a page without geolocation', () => {
    const browser = appPage({ geolocation: null });
    browser.run('delete window.TavrinNative');
    const error = recorder();
    geolocationOf(browser).getCurrentPosition(recorder(), error);
    assert.deepEqual(error.calls, []);
    mock.timers.tick(0);
    assert.deepEqual(error.calls.map(plain), [errorObject(2, 'Location is unavailable.')]);
    assert.deepEqual(requests(browser), []);
  });
});
