#!/usr/bin/python3
# A ScreenCast portal client for tests, as an app would be one: CreateSession, SelectSources,
# Start, OpenPipeWireRemote through org.freedesktop.portal.Desktop, then the C consumer reads
# the stream on the fd the portal gave. Prints one JSON object: the portal's properties, each
# call's response, the streams, the restore token, whether the portal closed the session, and
# the consumer's report. Runs as the session's user (scripts/harness/wayland/run).
# The frontend keeps a persist_mode 1 token for the connection that got it, as for an app while
# it runs: --repeat makes the rounds on one connection.
import argparse
import json
import os
import subprocess
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

PORTAL = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
SCREENCAST = 'org.freedesktop.portal.ScreenCast'


def plain(value):
    """D-Bus values as JSON ones."""
    if isinstance(value, (dbus.Struct, dbus.Array, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    return value


class Client:
    def __init__(self, args):
        self.args = args
        self.bus = dbus.SessionBus()
        self.loop = GLib.MainLoop()
        self.portal = self.bus.get_object(PORTAL, PORTAL_PATH)
        self.screencast = dbus.Interface(self.portal, SCREENCAST)
        self.sender = self.bus.get_unique_name()[1:].replace('.', '_')
        self.calls = 0
        self.report = {'responses': {}}
        self.closed = False

    def request(self, name, *args, options):
        """One portal request: the call, then its Response signal on the request's object."""
        self.calls += 1
        token = 'brivel_test_%d' % self.calls
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (self.sender, token)
        answer = {}

        def on_response(code, results):
            answer['code'] = int(code)
            answer['results'] = results
            self.loop.quit()

        match = self.bus.add_signal_receiver(on_response, 'Response', 'org.freedesktop.portal.Request', PORTAL, path)
        options['handle_token'] = token
        try:
            getattr(self.screencast, name)(*(args + (options,)))
        except dbus.exceptions.DBusException as e:
            match.remove()
            self.report['responses'][name] = None
            self.report['error'] = '%s: %s: %s' % (name, e.get_dbus_name(), e.get_dbus_message())
            return None, {}
        timer = GLib.timeout_add_seconds(int(self.args.timeout), self.loop.quit)
        self.loop.run()
        if 'code' in answer:
            GLib.source_remove(timer)
        match.remove()
        self.report['responses'][name] = answer.get('code')
        return answer.get('code'), answer.get('results', {})

    def run(self):
        props = dbus.Interface(self.portal, dbus.PROPERTIES_IFACE)
        try:
            every = props.GetAll(SCREENCAST)
        except dbus.exceptions.DBusException as e:
            self.report['error'] = 'no ScreenCast: %s' % e.get_dbus_name()
            return self.report
        self.report['version'] = int(every['version'])
        self.report['available_source_types'] = int(every['AvailableSourceTypes'])
        self.report['available_cursor_modes'] = int(every['AvailableCursorModes'])

        code, results = self.request('CreateSession', options={'session_handle_token': 'brivel_test'})
        if code != 0:
            self.report['closed_by_portal'] = False
            return self.report
        session = str(results['session_handle'])
        self.bus.add_signal_receiver(self.on_closed, 'Closed', 'org.freedesktop.portal.Session', PORTAL, session)

        select = {'types': dbus.UInt32(self.args.types), 'multiple': False,
                  'cursor_mode': dbus.UInt32(self.args.cursor_mode)}
        if self.args.persist_mode:
            select['persist_mode'] = dbus.UInt32(self.args.persist_mode)
        if self.args.restore_token:
            select['restore_token'] = self.args.restore_token
        code, _ = self.request('SelectSources', dbus.ObjectPath(session), options=select)
        if code != 0:
            return self.finish(session)
        code, results = self.request('Start', dbus.ObjectPath(session), '', options={})
        if code != 0:
            return self.finish(session)
        self.report['streams'] = plain(results.get('streams', []))
        if 'restore_token' in results:
            self.report['restore_token'] = str(results['restore_token'])
        if not self.report['streams'] or self.args.frames < 0:
            return self.finish(session)

        fd = self.screencast.OpenPipeWireRemote(dbus.ObjectPath(session), dbus.Dictionary({}, signature='sv')).take()
        node = self.report['streams'][0][0]
        argv = [self.args.consumer, '--fd', str(fd), '--node', str(node), '--frames', str(self.args.frames),
                '--timeout', str(self.args.timeout), '--out', self.args.out]
        if self.args.raw:
            argv += ['--raw', self.args.raw]
        consumer = subprocess.Popen(argv, pass_fds=(fd,))
        os.close(fd)
        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, consumer.pid, lambda pid, status: self.loop.quit())
        self.loop.run()
        consumer.wait()
        with open(self.args.out) as f:
            self.report['consumer'] = json.load(f)
        # The portal's Closed comes after the node went when the desktop ended the share.
        if not self.closed and self.report['consumer'].get('ended') != 'frames':
            timer = GLib.timeout_add(3000, self.loop.quit)
            self.loop.run()
            if self.closed:
                GLib.source_remove(timer)
        return self.finish(session)

    def on_closed(self, *unused):
        self.closed = True
        self.loop.quit()

    def finish(self, session):
        self.report['closed_by_portal'] = self.closed
        if not self.closed:
            try:
                dbus.Interface(self.bus.get_object(PORTAL, session), 'org.freedesktop.portal.Session').Close()
            except dbus.exceptions.DBusException:
                pass
        return self.report


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--types', type=int, default=1, help='source types: 1 monitor, 2 window')
    parser.add_argument('--cursor-mode', type=int, default=4, help='1 hidden, 2 embedded, 4 metadata')
    parser.add_argument('--persist-mode', type=int, default=0, help='0 none, 1 while the portal runs, 2 persistent')
    parser.add_argument('--restore-token', default='')
    parser.add_argument('--frames', type=int, default=30, help='0: until the stream ends; -1: no stream read')
    parser.add_argument('--timeout', type=float, default=30)
    parser.add_argument('--out', required=True, help="the consumer's JSON report")
    parser.add_argument('--raw', default='', help='the last picture, raw')
    parser.add_argument('--repeat', type=int, default=1,
                        help='rounds on one connection (as one running app), each with the last round\'s restore token; '
                             'one JSON line per round')
    parser.add_argument('--consumer', default=os.environ.get('BRIVEL_SCREENCAST_CONSUMER', ''))
    args = parser.parse_args()
    if args.frames >= 0 and not args.consumer:
        parser.error('no consumer: --consumer or BRIVEL_SCREENCAST_CONSUMER')
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    for _ in range(max(1, args.repeat)):
        report = Client(args).run()
        print(json.dumps(report), flush=True)
        args.restore_token = report.get('restore_token', args.restore_token)


if __name__ == '__main__':
    sys.exit(main())
