// The page bridge's listener: runs in the app's isolated script world, top frame only, at
// document start, and is called with the names of the app's message handlers and the longest
// text body it forwards (-1: any body).
//
// It forwards only trusted message events whose source is the top window itself, so a frame's
// messages are dropped here, in the page's process: a frame posting a flood of large messages
// costs the app nothing. So is text the handlers would refuse for its size; a string longer than
// the limit in UTF-16 units is longer still in UTF-8 bytes. The origin reported is the one the
// engine set in event.origin, which page content cannot forge.
(function (names, limit) {
  'use strict';
  var namespace = window.webkit && window.webkit.messageHandlers;
  if (!namespace) return;
  var handlers = Object.create(null);
  names.forEach(function (name) { handlers[name] = namespace[name]; });
  window.addEventListener('message', function (event) {
    if (!event.isTrusted || event.source !== window) return;
    var data = event.data;
    if (data === null || typeof data !== 'object') return;
    var name = data.tavrinBridge;
    if (typeof name !== 'string' || !handlers[name]) return;
    var body = data.body === undefined ? null : data.body;
    if (limit >= 0 && (typeof body !== 'string' || body.length > limit)) return;
    try {
      handlers[name].postMessage({
        handler: name, mainFrame: true, origin: String(event.origin), body: body,
      });
    } catch (e) {}
  }, true);
})
