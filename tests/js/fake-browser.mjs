// A small hand-made browser for running the page scripts in node:vm: a window with events
// (capture and bubble), a document tree just big enough for the scripts' selectors, location,
// history, navigator.geolocation and the WebKit message handler the app listens on.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

export const SITE = 'https://shop.example.com';

export function resource(name) {
  return readFileSync(new URL(`../../src/resources/${name}`, import.meta.url), 'utf8');
}

// A call of a script file that is one function expression, as the app makes it: the arguments
// are JSON.
export function call(functionText, ...args) {
  return `${functionText.trimEnd()}(${args.map((arg) => JSON.stringify(arg)).join(',')});`;
}

// The script the app injects at document start, with the page bridge inside it.
export function bootstrap(origin, bridgeText, { appMode = true, version = '1.2.0', hasIdentity = false } = {}) {
  const text = resource('session-bootstrap.js').replace('/* tavrinweb-bridge.js */', () => bridgeText);
  return call(text, origin, appMode, version, hasIdentity);
}

export class FakeEvent {
  constructor(type, { bubbles = false, cancelable = false, detail = null, persisted = false } = {}) {
    this.type = type;
    this.bubbles = bubbles;
    this.cancelable = cancelable;
    this.detail = detail;
    this.persisted = persisted;
    this.defaultPrevented = false;
    this.target = null;
    this.currentTarget = null;
  }
  preventDefault() {
    if (this.cancelable) this.defaultPrevented = true;
  }
  stopPropagation() {}
}

// Listeners live in an ordinary property: vm hands scripts a proxy of the window instead of
// the window itself, and private fields would not be reachable through it.
class FakeEventTarget {
  constructor() {
    Object.defineProperty(this, 'listeners', { value: [] });
  }

  addEventListener(type, listener, options) {
    if (typeof listener !== 'function') return;
    const capture = typeof options === 'boolean' ? options : Boolean(options && options.capture);
    if (this.findListener(type, listener, capture) >= 0) return;
    this.listeners.push({ type, listener, capture });
  }

  removeEventListener(type, listener, options) {
    const capture = typeof options === 'boolean' ? options : Boolean(options && options.capture);
    const index = this.findListener(type, listener, capture);
    if (index >= 0) this.listeners.splice(index, 1);
  }

  listenerCount(type) {
    return this.listeners.filter((entry) => entry.type === type).length;
  }

  findListener(type, listener, capture) {
    return this.listeners.findIndex(
      (entry) => entry.type === type && entry.listener === listener && entry.capture === capture);
  }

  // Listener errors do not stop other listeners; the first is rethrown after the dispatch,
  // so a script that throws into the page fails the test.
  invokeListeners(event, phase, errors) {
    event.currentTarget = this;
    for (const entry of [...this.listeners]) {
      if (entry.type !== event.type) continue;
      if (phase === 'capture' && !entry.capture) continue;
      if (phase === 'bubble' && entry.capture) continue;
      try {
        entry.listener.call(this, event);
      } catch (error) {
        errors.push(error);
      }
    }
  }

  get parentTarget() {
    return null;
  }

  dispatchEvent(event) {
    event.target = this;
    const path = [];
    for (let node = this.parentTarget; node; node = node.parentTarget) path.push(node);
    const errors = [];
    for (const node of [...path].reverse()) node.invokeListeners(event, 'capture', errors);
    this.invokeListeners(event, 'target', errors);
    if (event.bubbles) for (const node of path) node.invokeListeners(event, 'bubble', errors);
    event.currentTarget = null;
    if (errors.length) throw errors[0];
    return !event.defaultPrevented;
  }
}

const SELECTOR = /^([a-z]*)(?:\[([\w-]+)(?:="([^"]*)")?\])?$/i;

export class FakeElement extends FakeEventTarget {
  constructor(document, tagName, attributes = {}) {
    super();
    this.ownerDocument = document;
    this.tagName = tagName.toUpperCase();
    this.attributes = new Map(Object.entries(attributes));
    this.children = [];
    this.parentNode = null;
    this.scrollTop = 0;
    this.scrollLeft = 0;
  }
  get parentTarget() {
    return this.parentNode;
  }
  get localName() {
    return this.tagName.toLowerCase();
  }
  closest(selector) {
    for (let node = this; node instanceof FakeElement; node = node.parentNode) {
      if (node.matches(selector)) return node;
    }
    return null;
  }
  scrollTo(x, y) {
    this.scrollLeft = x;
    this.scrollTop = y;
  }
  get isConnected() {
    let node = this;
    while (node instanceof FakeElement) node = node.parentNode;
    return node === this.ownerDocument;
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  appendChild(child) {
    child.remove();
    child.parentNode = this;
    this.children.push(child);
    return child;
  }
  remove() {
    if (!this.parentNode) return;
    const siblings = this.parentNode.children;
    siblings.splice(siblings.indexOf(this), 1);
    this.parentNode = null;
  }
  matches(selector) {
    const parts = SELECTOR.exec(selector);
    if (!parts) throw new Error(`selector not supported by the fake document: ${selector}`);
    const [, tag, attribute, value] = parts;
    if (tag && tag.toUpperCase() !== this.tagName) return false;
    if (attribute && !this.hasAttribute(attribute)) return false;
    return value === undefined || this.getAttribute(attribute) === value;
  }
}

class FakeDocument extends FakeEventTarget {
  constructor(window, readyState) {
    super();
    this.window = window;
    this.readyState = readyState;
    this.documentElement = new FakeElement(this, 'html');
    this.documentElement.parentNode = this;
    this.head = this.documentElement.appendChild(new FakeElement(this, 'head'));
    this.body = this.documentElement.appendChild(new FakeElement(this, 'body'));
  }
  get parentTarget() {
    return this.window;
  }
  get scrollingElement() {
    return this.documentElement;
  }
  createElement(tagName) {
    return new FakeElement(this, tagName);
  }
  querySelector(selector) {
    const visit = (element) => {
      if (element.matches(selector)) return element;
      for (const child of element.children) {
        const found = visit(child);
        if (found) return found;
      }
      return null;
    };
    return visit(this.documentElement);
  }
}

class FakeLocation {
  #url;
  constructor(href) {
    this.#url = new URL(href);
  }
  get href() { return this.#url.href; }
  set href(value) { this.#url = new URL(value, this.#url); }
  get origin() { return this.#url.origin; }
  get pathname() { return this.#url.pathname; }
  get search() { return this.#url.search; }
  get hash() { return this.#url.hash; }
  toString() { return this.#url.href; }
}

class FakeHistory {
  #browser;
  #entries;
  #index = 0;
  constructor(browser, href) {
    this.#browser = browser;
    this.#entries = [{ url: href, state: null }];
  }
  get length() { return this.#entries.length; }
  get state() { return this.#entries[this.#index].state; }

  #resolve(url) {
    if (url === undefined || url === null) return this.#browser.location.href;
    const resolved = new URL(String(url), this.#browser.location.href);
    if (resolved.origin !== this.#browser.location.origin) {
      throw new Error(`SecurityError: history cannot hold ${resolved.href}`);
    }
    return resolved.href;
  }
  pushState(state, title, url) {
    const href = this.#resolve(url);
    this.#entries.splice(this.#index + 1, Infinity, { url: href, state });
    this.#index = this.#entries.length - 1;
    this.#browser.location.href = href;
    return undefined;
  }
  replaceState(state, title, url) {
    const href = this.#resolve(url);
    this.#entries[this.#index] = { url: href, state };
    this.#browser.location.href = href;
    return undefined;
  }
  // Synchronous here; browsers traverse history in a later task.
  go(delta) {
    const index = this.#index + delta;
    if (index < 0 || index >= this.#entries.length) return;
    const oldUrl = new URL(this.#browser.location.href);
    this.#index = index;
    const entry = this.#entries[index];
    this.#browser.location.href = entry.url;
    const window = this.#browser.window;
    window.dispatchEvent(new FakeEvent('popstate', { detail: entry.state }));
    const newUrl = new URL(entry.url);
    if (oldUrl.hash !== newUrl.hash) window.dispatchEvent(new FakeEvent('hashchange'));
  }
  back() { this.go(-1); }
  forward() { this.go(1); }
}

// Geolocation methods live on the prototype, as in browsers. Calls are recorded.
export class FakeGeolocation {
  constructor() {
    this.calls = [];
    this.nextWatch = 100;
  }
  getCurrentPosition(...args) {
    this.calls.push(['getCurrentPosition', ...args]);
  }
  watchPosition(...args) {
    this.calls.push(['watchPosition', ...args]);
    return this.nextWatch++;
  }
  clearWatch(id) {
    this.calls.push(['clearWatch', id]);
  }
}

class FakeWindow extends FakeEventTarget {}

// Options: url, top (false for a subframe), readyState, geolocation (a FakeGeolocation, an
// object, or null for a page without one).
export function createBrowser({
  url = `${SITE}/`,
  top = true,
  readyState = 'loading',
  geolocation = new FakeGeolocation(),
} = {}) {
  const sent = [];
  const reported = [];
  const window = new FakeWindow();
  const browser = { window, sent, reported };

  browser.location = new FakeLocation(url);
  browser.document = new FakeDocument(window, readyState);
  browser.history = new FakeHistory(browser, browser.location.href);
  browser.navigator = geolocation === null ? {} : { geolocation };

  Object.assign(window, {
    window,
    self: window,
    top: top ? window : { frame: 'top' },
    document: browser.document,
    location: browser.location,
    history: browser.history,
    navigator: browser.navigator,
    scrollX: 0,
    scrollY: 0,
    webkit: { messageHandlers: { TavrinWeb: { postMessage: (value) => sent.push(value) } } },
    CustomEvent: FakeEvent,
    // Looked up at call time so that node:test's mock.timers applies.
    setTimeout: (...args) => globalThis.setTimeout(...args),
    clearTimeout: (handle) => globalThis.clearTimeout(handle),
    // One frame every 16 ms, on the same (mockable) timers.
    requestAnimationFrame: (callback) => globalThis.setTimeout(() => callback(0), 16),
    reportError: (error) => reported.push(error),
    console: { log() {}, warn() {}, error: (error) => reported.push(error) },
  });
  const context = vm.createContext(window);

  browser.run = (code) => vm.runInContext(code, context, { filename: 'page.js' });

  // What a later classic script's top-level `function name(…) {…}` does to the window in a
  // browser engine (node:vm keeps an accessor in place instead): a configurable property, an
  // accessor included, is replaced by a non-configurable data property holding the function; a
  // non-configurable one is assigned if it is a writable enumerable data property, and the
  // script fails with a TypeError otherwise.
  browser.declareGlobalFunction = (name, source) => {
    const fn = browser.run(`(${source})`);
    const existing = Object.getOwnPropertyDescriptor(window, name);
    if (!existing || existing.configurable) {
      Object.defineProperty(window, name,
        { value: fn, writable: true, enumerable: true, configurable: false });
    } else if ('value' in existing && existing.writable && existing.enumerable) {
      window[name] = fn;
    } else {
      throw new TypeError(`cannot declare a global function ${name}`);
    }
    return fn;
  };

  // Messages the app received, parsed; every one must have been JSON text.
  browser.messages = (...types) => sent.map((text) => {
    if (typeof text !== 'string') throw new Error(`non-text message: ${text}`);
    return JSON.parse(text);
  }).filter((message) => types.length === 0 || types.includes(message.type));
  browser.clearSent = () => { sent.length = 0; };

  browser.domContentLoaded = () => {
    browser.document.readyState = 'interactive';
    browser.document.dispatchEvent(new FakeEvent('DOMContentLoaded', { bubbles: true }));
  };
  browser.load = () => {
    browser.document.readyState = 'complete';
    window.dispatchEvent(new FakeEvent('load'));
  };

  browser.scrollDocument = (x, y) => {
    window.scrollX = x;
    window.scrollY = y;
    browser.document.documentElement.scrollLeft = x;
    browser.document.documentElement.scrollTop = y;
    // Document scroll events bubble to the window.
    browser.document.dispatchEvent(new FakeEvent('scroll', { bubbles: true }));
  };
  browser.scrollElement = (element, x, y) => {
    element.scrollLeft = x;
    element.scrollTop = y;
    element.dispatchEvent(new FakeEvent('scroll'));
  };

  // A fragment navigation: browsers fire popstate, then hashchange.
  browser.navigateToHash = (hash) => {
    // Not through window.history.pushState, which the page bridge wraps.
    FakeHistory.prototype.pushState.call(browser.history, null, '', hash);
    window.dispatchEvent(new FakeEvent('popstate'));
    window.dispatchEvent(new FakeEvent('hashchange'));
  };

  // What the app does with window events.
  browser.dispatch = (type, init) => {
    const event = new FakeEvent(type, init);
    window.dispatchEvent(event);
    return event;
  };

  return browser;
}
