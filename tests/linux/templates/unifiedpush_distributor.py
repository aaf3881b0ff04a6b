'''UnifiedPush distributor mock template (org.unifiedpush.Distributor1 on the session bus).


Mock controls (interface org.freedesktop.DBus.Mock):
  Registrations() -> a(sss)   (service, token, description) of every Register
  SendEndpoint(s endpoint)    calls NewEndpoint on the last registered connector
  SendMessage(ay message, s id)  calls Message on it
  SendUnregistered()          calls Unregistered on it
  SendMessageTo(s service, s token, ay message, s id)
                              calls Message on the connector of service with token, as a
                              distributor does for an app registered in an earlier run
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.unifiedpush.Distributor.mock'
MAIN_OBJ = '/org/unifiedpush/Distributor'
MAIN_IFACE = 'org.unifiedpush.Distributor1'
SYSTEM_BUS = False

CONNECTOR_PATH = '/org/unifiedpush/Connector'
CONNECTOR_IFACE = 'org.unifiedpush.Connector1'


def load(mock, parameters):
    mock.result = parameters.get('result', 'REGISTRATION_SUCCEEDED')
    mock.reason = parameters.get('reason', '')
    mock.registrations = []
    mock.unregistered = []


@dbus.service.method(MAIN_IFACE, in_signature='sss', out_signature='ss')
def Register(self, service, token, description):
    self.registrations.append((service, token, description))
    return (self.result, self.reason)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def Unregister(self, token):
    self.unregistered.append(token)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sss)')
def Registrations(self):
    return self.registrations


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Unregistrations(self):
    return self.unregistered


def connector(self):
    service, token, _ = self.registrations[-1]
    return self.connection.get_object(service, CONNECTOR_PATH), token


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SendEndpoint(self, endpoint):
    target, token = connector(self)
    target.NewEndpoint(token, endpoint, dbus_interface=CONNECTOR_IFACE)


@dbus.service.method(MOCK_IFACE, in_signature='ays', out_signature='')
def SendMessage(self, message, identifier):
    target, token = connector(self)
    target.Message(token, dbus.ByteArray(bytes(message)), identifier,
                   dbus_interface=CONNECTOR_IFACE)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def SendUnregistered(self):
    target, token = connector(self)
    target.Unregistered(token, dbus_interface=CONNECTOR_IFACE)


@dbus.service.method(MOCK_IFACE, in_signature='ssays', out_signature='')
def SendMessageTo(self, service, token, message, identifier):
    target = self.connection.get_object(service, CONNECTOR_PATH)
    target.Message(token, dbus.ByteArray(bytes(message)), identifier,
                   dbus_interface=CONNECTOR_IFACE)
