// Offers an app-initiated navigation to the page first: called with the target address, it
// dispatches a cancelable tavrin:beforeNavigate event and gives true when the page cancelled it
// (the page routes there itself), false when the app should load the address.
(function (path) {
  var event = new CustomEvent('tavrin:beforeNavigate', { cancelable: true, detail: { path: path } });
  return !window.dispatchEvent(event);
})
