// Account: sign in (identity and tags for push targeting), sign out, notifications and help.
(function () {
  'use strict';
  var F = window.Fernwood;
  var form = document.getElementById('sign-in');
  var profile = document.getElementById('profile');

  function render() {
    var user = F.account();
    form.hidden = Boolean(user);
    profile.hidden = !user;
    if (!user) return;
    document.getElementById('avatar').textContent = (user.name || '?').trim().charAt(0).toUpperCase();
    document.getElementById('profile-name').textContent = user.name;
    document.getElementById('profile-email').textContent = user.email + ' · ' + user.id;
    document.getElementById('profile-tags').textContent = 'Interests: ' + user.tags.join(', ');
  }

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    var data = new FormData(form);
    var interests = data.getAll('interest').map(String);
    var user = F.signIn(String(data.get('name') || ''), String(data.get('email') || ''), interests);
    form.reset();
    render();
    F.toast('Signed in as ' + user.name);
  });

  document.getElementById('sign-out').addEventListener('click', function () {
    F.signOut();
    render();
    F.toast('Signed out');
  });

  var notifyButton = document.getElementById('notify-button');
  var notifyState = document.getElementById('notify-state');
  var texts = {
    on: 'Order updates are on for this device.',
    off: 'Notifications are blocked for this shop.',
    asked: 'Notifications were requested; this device has no push service yet.',
    unavailable: 'This browser cannot show notifications.'
  };
  function showNotify(state) {
    if (!state) return;
    notifyState.textContent = texts[state] || texts.asked;
    notifyButton.hidden = state === 'on';
  }
  showNotify(F.pushState());
  notifyButton.addEventListener('click', function () {
    notifyButton.disabled = true;
    F.enableNotifications().then(function (state) {
      notifyButton.disabled = false;
      showNotify(state);
    });
  });

  var runtime = document.getElementById('runtime');
  runtime.textContent = F.shell
    ? 'Running in the app' + (F.shell.version ? ' ' + F.shell.version : '') + '.'
    : 'Running in a web browser.';

  render();
})();
