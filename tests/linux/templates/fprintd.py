'''fprintd mock template: the manager and, once added, one fingerprint reader.

Parameters: {"fingers": [...]} adds the reader with these enrolled fingers at start.

Mock controls (interface org.freedesktop.DBus.Mock on the manager):
  AddReader(as fingers)   adds /net/reactivated/Fprint/Device/0 with these enrolled fingers
  EmitVerifyStatus(s result, b done)  reports a verification outcome from the reader
  ReaderState() -> (bb)   whether the reader is claimed and verifying
'''

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'net.reactivated.Fprint'
MAIN_OBJ = '/net/reactivated/Fprint/Manager'
MAIN_IFACE = 'net.reactivated.Fprint.Manager'
SYSTEM_BUS = True

DEVICE_IFACE = 'net.reactivated.Fprint.Device'
DEVICE_PATH = '/net/reactivated/Fprint/Device/0'
ERROR = 'net.reactivated.Fprint.Error.'


def load(mock, parameters):
    mock.reader = None  # enrolled fingers once a reader exists
    mock.claimed = False
    mock.verifying = False
    if 'fingers' in parameters:
        AddReader(mock, parameters['fingers'])


def fail(name, message):
    raise dbus.exceptions.DBusException(message, name=ERROR + name)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='ao')
def GetDevices(self):
    return [DEVICE_PATH] if self.reader is not None else []


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='o')
def GetDefaultDevice(self):
    if self.reader is None:
        fail('NoSuchDevice', 'No devices available')
    return DEVICE_PATH


def manager():
    return mockobject.objects[MAIN_OBJ]


def list_enrolled(_device, _user):
    if not manager().reader:
        fail('NoEnrolledPrints', 'Failed to discover prints')
    return manager().reader


def claim(_device, _user):
    if manager().claimed:
        fail('AlreadyInUse', 'Device was already claimed')
    manager().claimed = True


def release(_device):
    if not manager().claimed:
        fail('ClaimDevice', 'Device was not claimed before use')
    manager().claimed = False
    manager().verifying = False


def verify_start(device, finger):
    if not manager().claimed:
        fail('ClaimDevice', 'Device was not claimed before use')
    if not manager().reader:
        fail('NoEnrolledPrints', 'No fingerprints enrolled')
    manager().verifying = True
    device.EmitSignal(DEVICE_IFACE, 'VerifyFingerSelected', 's', ['any'])


def verify_stop(_device):
    manager().verifying = False


@dbus.service.method(MOCK_IFACE, in_signature='as', out_signature='')
def AddReader(self, fingers):
    self.reader = list(fingers)
    self.AddObject(DEVICE_PATH, DEVICE_IFACE, {
        'name': dbus.String('Mock reader'),
        'num-enroll-stages': dbus.Int32(5),
        'scan-type': dbus.String('press'),
    }, [])
    device = mockobject.objects[DEVICE_PATH]
    device.AddMethod(DEVICE_IFACE, 'ListEnrolledFingers', 's', 'as', list_enrolled)
    device.AddMethod(DEVICE_IFACE, 'Claim', 's', '', claim)
    device.AddMethod(DEVICE_IFACE, 'Release', '', '', release)
    device.AddMethod(DEVICE_IFACE, 'VerifyStart', 's', '', verify_start)
    device.AddMethod(DEVICE_IFACE, 'VerifyStop', '', '', verify_stop)


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def EmitVerifyStatus(_self, result, done):
    mockobject.objects[DEVICE_PATH].EmitSignal(DEVICE_IFACE, 'VerifyStatus', 'sb', [result, done])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='bb')
def ReaderState(self):
    return (self.claimed, self.verifying)
