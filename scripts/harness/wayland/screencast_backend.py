#!/usr/bin/python3
# A stand-in for a desktop's own ScreenCast backend (org.freedesktop.impl.portal.ScreenCast,
# version 4) behind the real xdg-desktop-portal frontend: the desktops' backends need a GPU
# here. It offers the one monitor; Start publishes a PipeWire video node fed with the
# compositor's real output (the C producer, through grim) and answers with its node id.
# Its "chooser" has no dialog: a Start that needs a choice picks the monitor, or is cancelled
# as by a user closing the dialog (set by the test control); a Start with valid restore data
# from an earlier persist_mode needs no choice, as on a desktop.
#
# Test controls on the same bus name, object /org/brivel/StandIn, interface org.brivel.StandIn:
#   EndStream()      the desktop ends the share: every node removed, every session closed
#   RemoveNodes()    every stream's node goes (as a monitor unplugged) and the sessions stay open
#   SetPointer(ii)   the pointer's position (output pixels), reported in the cursor metadata
#   SetChooser(s)    "pick" or "cancel" for the next choices
#   State() -> s     JSON: starts, choices, live sessions and streams, pointer, chooser
import json
import os
import select
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.impl.portal.desktop.brivelstandin'
IMPL = 'org.freedesktop.impl.portal.ScreenCast'
IMPL_SESSION = 'org.freedesktop.impl.portal.Session'
CONTROL = 'org.brivel.StandIn'
VENDOR = 'brivel-stand-in'
OUTPUT_NAME = 'HEADLESS-1'
SOURCE_MONITOR, SOURCE_WINDOW = 1, 2
CURSOR_HIDDEN, CURSOR_EMBEDDED, CURSOR_METADATA = 1, 2, 4
CURSOR_NAMES = {CURSOR_HIDDEN: 'hidden', CURSOR_EMBEDDED: 'embedded', CURSOR_METADATA: 'metadata'}

PRODUCER = os.environ['BRIVEL_SCREENCAST_PRODUCER']
WIDTH, HEIGHT = (int(v) for v in os.environ.get('BRIVEL_WAYLAND_OUTPUT', '1280x720').split('x'))


def log(*parts):
    print('stand-in backend:', *parts, flush=True)


class Desktop:
    """What the stand-in desktop knows: its pointer, its chooser's answer, the live sessions."""

    def __init__(self):
        self.pointer = (WIDTH // 2, HEIGHT // 2)
        self.chooser = 'pick'
        self.starts = 0
        self.choices = 0
        self.sessions = {}


desktop = Desktop()


class Producer:
    """One stream's PipeWire node: the C producer, in this process's group so it goes with it."""

    def __init__(self, cursor_mode):
        mode = CURSOR_NAMES.get(cursor_mode, 'hidden')
        self.proc = subprocess.Popen(
            [PRODUCER, '--size', '%dx%d' % (WIDTH, HEIGHT), '--cursor', mode,
             '--pointer', '%d,%d' % desktop.pointer],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.node = None
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline() if ready else ''
        if line.startswith('node '):
            self.node = int(line.split()[1])
        log('producer', self.proc.pid, 'node', self.node, 'cursor', mode)

    def tell(self, line):
        try:
            self.proc.stdin.write(line + '\n')
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def stop(self):
        if self.proc.poll() is None:
            self.tell('quit')
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        log('producer', self.proc.pid, 'ended')


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path
        self.types = SOURCE_MONITOR
        self.cursor_mode = CURSOR_HIDDEN
        self.persist_mode = 0
        self.restored = False
        self.producer = None
        desktop.sessions[path] = self

    def end(self, tell_frontend):
        if self.producer:
            self.producer.stop()
            self.producer = None
        desktop.sessions.pop(self.path, None)
        if tell_frontend:
            self.Closed()
        self.remove_from_connection()

    @dbus.service.method(IMPL_SESSION, in_signature='', out_signature='')
    def Close(self):
        log('session closed by the client', self.path)
        self.end(tell_frontend=False)

    @dbus.service.signal(IMPL_SESSION, signature='')
    def Closed(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary({'version': dbus.UInt32(1)}, signature='sv')


def valid_restore_data(data):
    try:
        vendor, version, value = data
        return str(vendor) == VENDOR and int(version) == 1 and str(value) == OUTPUT_NAME
    except (TypeError, ValueError):
        return False


class ScreenCast(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/portal/desktop')
        self.bus = bus

    @dbus.service.method(IMPL, in_signature='oosa{sv}', out_signature='ua{sv}')
    def CreateSession(self, handle, session_handle, app_id, options):
        log('CreateSession', session_handle, 'app', repr(str(app_id)))
        Session(self.bus, str(session_handle))
        return dbus.UInt32(0), dbus.Dictionary({'session_id': dbus.String(str(session_handle))}, signature='sv')

    @dbus.service.method(IMPL, in_signature='oosa{sv}', out_signature='ua{sv}')
    def SelectSources(self, handle, session_handle, app_id, options):
        session = desktop.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(2), dbus.Dictionary({}, signature='sv')
        session.types = int(options.get('types', SOURCE_MONITOR))
        session.cursor_mode = int(options.get('cursor_mode', CURSOR_HIDDEN))
        session.persist_mode = int(options.get('persist_mode', 0))
        session.restored = 'restore_data' in options and valid_restore_data(options['restore_data'])
        log('SelectSources', session_handle, 'types', session.types, 'cursor_mode', session.cursor_mode,
            'persist_mode', session.persist_mode, 'restored', session.restored)
        if not session.types & SOURCE_MONITOR:
            return dbus.UInt32(2), dbus.Dictionary({}, signature='sv')
        return dbus.UInt32(0), dbus.Dictionary({}, signature='sv')

    @dbus.service.method(IMPL, in_signature='oossa{sv}', out_signature='ua{sv}')
    def Start(self, handle, session_handle, app_id, parent_window, options):
        session = desktop.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(2), dbus.Dictionary({}, signature='sv')
        desktop.starts += 1
        if not session.restored:
            desktop.choices += 1
            if desktop.chooser == 'cancel':
                log('Start', session_handle, 'cancelled in the chooser')
                return dbus.UInt32(1), dbus.Dictionary({}, signature='sv')
        if session.producer is None:
            session.producer = Producer(session.cursor_mode)
        if session.producer.node is None:
            session.producer.stop()
            session.producer = None
            return dbus.UInt32(2), dbus.Dictionary({}, signature='sv')
        stream = dbus.Struct((dbus.UInt32(session.producer.node), dbus.Dictionary({
            'id': dbus.String(OUTPUT_NAME),
            'position': dbus.Struct((dbus.Int32(0), dbus.Int32(0)), signature='ii'),
            'size': dbus.Struct((dbus.Int32(WIDTH), dbus.Int32(HEIGHT)), signature='ii'),
            'source_type': dbus.UInt32(SOURCE_MONITOR)}, signature='sv')), signature='ua{sv}')
        results = {'streams': dbus.Array([stream], signature='(ua{sv})')}
        if session.persist_mode:
            results['persist_mode'] = dbus.UInt32(session.persist_mode)
            results['restore_data'] = dbus.Struct(
                (dbus.String(VENDOR), dbus.UInt32(1), dbus.String(OUTPUT_NAME, variant_level=1)), signature='suv')
        log('Start', session_handle, 'node', session.producer.node, 'restored', session.restored)
        return dbus.UInt32(0), dbus.Dictionary(results, signature='sv')

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary({
            'AvailableSourceTypes': dbus.UInt32(SOURCE_MONITOR),
            'AvailableCursorModes': dbus.UInt32(CURSOR_HIDDEN | CURSOR_EMBEDDED | CURSOR_METADATA),
            'version': dbus.UInt32(4)}, signature='sv')


class Control(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/brivel/StandIn')

    @dbus.service.method(CONTROL, in_signature='', out_signature='')
    def EndStream(self):
        log('the desktop ends the share of', len(desktop.sessions), 'session(s)')
        for session in list(desktop.sessions.values()):
            session.end(tell_frontend=True)

    @dbus.service.method(CONTROL, in_signature='', out_signature='')
    def RemoveNodes(self):
        log('the desktop removes the nodes of', len(desktop.sessions), 'session(s)')
        for session in desktop.sessions.values():
            if session.producer:
                session.producer.stop()
                session.producer = None

    @dbus.service.method(CONTROL, in_signature='ii', out_signature='')
    def SetPointer(self, x, y):
        desktop.pointer = (int(x), int(y))
        for session in desktop.sessions.values():
            if session.producer:
                session.producer.tell('pointer %d %d' % desktop.pointer)
        # The same pointer for sway and for X clients (Xwayland's own pointer, which X clients
        # query): with no input device sway's seat has no pointer, so Wayland windows get no
        # motion, but X clients read where it is. The reported position depends on neither.
        for argv in (['swaymsg', 'seat', '-', 'cursor', 'set', str(int(x)), str(int(y))],
                     ['xdotool', 'mousemove', str(int(x)), str(int(y))]):
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def SetChooser(self, answer):
        if answer not in ('pick', 'cancel'):
            raise dbus.exceptions.DBusException('chooser answer must be pick or cancel',
                                                name='org.freedesktop.DBus.Error.InvalidArgs')
        desktop.chooser = str(answer)

    @dbus.service.method(CONTROL, in_signature='', out_signature='s')
    def State(self):
        streams = [{'node': s.producer.node, 'cursor_mode': s.cursor_mode, 'persist_mode': s.persist_mode,
                    'restored': s.restored}
                   for s in desktop.sessions.values() if s.producer]
        return json.dumps({'starts': desktop.starts, 'choices': desktop.choices,
                           'sessions': len(desktop.sessions), 'streams': streams,
                           'pointer': list(desktop.pointer), 'chooser': desktop.chooser})


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    ScreenCast(bus)
    Control(bus)
    # The name last: once it is taken, the frontend may call at once.
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    log('ready', name.get_name())
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    try:
        loop.run()
    finally:
        for session in list(desktop.sessions.values()):
            if session.producer:
                session.producer.stop()


if __name__ == '__main__':
    sys.exit(main())
