'''GeoClue 2 mock template: the manager, clients made by CreateClient, and location objects.

Mock controls (interface org.freedesktop.DBus.Mock on the manager):
  SetAuthorized(b)  whether the agent lets clients start (default: yes)
  EmitFix(d lat, d lon, d accuracy, d altitude, d speed, d heading, t seconds since 1970)
                    makes a location object and announces it to every started client
  ActiveClients() -> u  how many clients are started
  ForgetClients()   removes every client object
'''

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = True

CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'


def load(mock, _parameters):
    mock.authorized = True
    mock.next_client = 1
    mock.next_location = 1
    mock.clients = []
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'InUse': dbus.Boolean(False),
        'AvailableAccuracyLevel': dbus.UInt32(8),
    }, signature='sv'))


def client_start(self):
    manager = mockobject.objects[MAIN_OBJ]
    if not manager.authorized:
        raise dbus.exceptions.DBusException(
            "'%s' disallowed, no agent for UID" % self.props[CLIENT_IFACE]['DesktopId'],
            name='org.freedesktop.DBus.Error.AccessDenied')
    self.props[CLIENT_IFACE]['Active'] = dbus.Boolean(True)


def client_stop(self):
    self.props[CLIENT_IFACE]['Active'] = dbus.Boolean(False)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='o')
def CreateClient(self):
    path = '/org/freedesktop/GeoClue2/Client/%i' % self.next_client
    self.next_client += 1
    self.AddObject(path, CLIENT_IFACE, {
        'Location': dbus.ObjectPath('/'),
        'DistanceThreshold': dbus.UInt32(0),
        'TimeThreshold': dbus.UInt32(0),
        'DesktopId': dbus.String(''),
        'RequestedAccuracyLevel': dbus.UInt32(0),
        'Active': dbus.Boolean(False),
    }, [])
    client = mockobject.objects[path]
    client.AddMethod(CLIENT_IFACE, 'Start', '', '', client_start)
    client.AddMethod(CLIENT_IFACE, 'Stop', '', '', client_stop)
    self.clients.append(path)
    return path


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='o')
def GetClient(self):
    return CreateClient(self)


@dbus.service.method(MAIN_IFACE, in_signature='o', out_signature='')
def DeleteClient(self, path):
    if path in self.clients:
        self.clients.remove(path)
        self.RemoveObject(path)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def AddAgent(_self, _desktop_id):
    pass


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetAuthorized(self, authorized):
    self.authorized = authorized


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def ActiveClients(self):
    return sum(1 for path in self.clients
               if mockobject.objects[path].props[CLIENT_IFACE]['Active'])


@dbus.service.method(MOCK_IFACE, in_signature='ddddddt', out_signature='')
def EmitFix(self, latitude, longitude, accuracy, altitude, speed, heading, seconds):
    for path in list(self.clients):
        client = mockobject.objects[path]
        if not client.props[CLIENT_IFACE]['Active']:
            continue
        location = '/org/freedesktop/GeoClue2/Location/%i' % self.next_location
        self.next_location += 1
        self.AddObject(location, LOCATION_IFACE, {
            'Latitude': dbus.Double(latitude),
            'Longitude': dbus.Double(longitude),
            'Accuracy': dbus.Double(accuracy),
            'Altitude': dbus.Double(altitude),
            'Speed': dbus.Double(speed),
            'Heading': dbus.Double(heading),
            'Description': dbus.String(''),
            'Timestamp': dbus.Struct((dbus.UInt64(seconds), dbus.UInt64(0)), signature='tt'),
        }, [])
        old = client.props[CLIENT_IFACE]['Location']
        client.props[CLIENT_IFACE]['Location'] = dbus.ObjectPath(location)
        client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo', [old, dbus.ObjectPath(location)])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ForgetClients(self):
    for path in self.clients:
        self.RemoveObject(path)
    self.clients = []
