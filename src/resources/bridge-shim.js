// The page's side of the page bridge: runs in the page's own world, every frame, at document
// start, and is called with the names of the app's message handlers. It defines
// window.webkit.messageHandlers.<name>.postMessage for each name, forwarding every message to the
// top window, where the bridge's listener decides what reaches the app.
(function (names) {
  'use strict';
  var target = window.top;
  var handlers = {};
  names.forEach(function (name) {
    handlers[name] = Object.freeze({
      postMessage: function (body) {
        target.postMessage({ tavrinBridge: name, body: body }, '*');
      },
    });
  });
  var namespace = Object.freeze({ messageHandlers: Object.freeze(handlers) });
  try {
    Object.defineProperty(window, 'webkit', { value: namespace, configurable: true });
  } catch (e) {}
})
