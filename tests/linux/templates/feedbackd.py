'''feedbackd mock template (org.sigxcpu.Feedback on the session bus).

Mock controls (interface org.freedesktop.DBus.Mock):
  Triggered() -> a(ss)   (app id, event) of every TriggerFeedback
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.sigxcpu.Feedback'
MAIN_OBJ = '/org/sigxcpu/Feedback'
MAIN_IFACE = 'org.sigxcpu.Feedback'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.triggered = []
    mock.next_id = 1
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({'Profile': dbus.String('full')},
                                                   signature='sv'))


@dbus.service.method(MAIN_IFACE, in_signature='ssa{sv}i', out_signature='u')
def TriggerFeedback(self, app_id, event, _hints, _timeout):
    self.triggered.append((app_id, event))
    self.next_id += 1
    return self.next_id - 1


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def EndFeedback(_self, _event_id):
    pass


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(ss)')
def Triggered(self):
    return self.triggered
