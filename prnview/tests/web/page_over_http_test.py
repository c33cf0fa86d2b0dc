#!/usr/bin/python3
"""prnview's web page over plain HTTP, as curl and a hostile client see it: the event stream
(curl -N) brings a printed line within half a second; a name other than the address served, a
press from another site's page, a job named other than by its number, an oversized request and
one client too many are all refused; stalled clients do not hold up the printing.

Usage: page_over_http_test.py PRNVIEW"""

import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from checks import check, summary

SKIP = 77
STREAMS = 16  # pages that may watch at once

if not shutil.which('curl'):
    print('SKIP: curl is needed')
    sys.exit(SKIP)


class Printer:
    def __init__(self, prnview, output):
        self.errors = open(output + '.stderr', 'w+')
        self.process = subprocess.Popen([prnview, '--listen', '127.0.0.1:0', '--web', '0', '-o', output],
                                        stderr=self.errors)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.errors.seek(0)
            text = self.errors.read()
            port, url = re.search(r'port (\d+)', text), re.search(r'web page at http://127\.0\.0\.1:(\d+)/', text)
            if port and url:
                self.port, self.web = int(port.group(1)), int(url.group(1))
                return
            time.sleep(0.05)
        raise SystemExit('prnview did not start')

    def url(self, path):
        return f'http://127.0.0.1:{self.web}{path}'

    def job(self, data):
        with socket.create_connection(('127.0.0.1', self.port)) as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            s.recv(1)  # the printer's end of the job

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(20)


def curl(*arguments):
    """The status of a request by curl, and the body."""
    done = subprocess.run(['curl', '-s', '-o', '-', '-w', '\n%{http_code}', *arguments], capture_output=True)
    body, _, status = done.stdout.rpartition(b'\n')
    return int(status or 0), body


class EventStream:
    """curl -N on the event stream; its frames parsed as they come."""

    def __init__(self, url):
        self.process = subprocess.Popen(['curl', '-sN', url], stdout=subprocess.PIPE)
        self.frames = []
        self.arrived = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        event = None
        for line in self.process.stdout:
            line = line.decode().rstrip('\n')
            if line.startswith('event: '):
                event = line[7:]
            elif line.startswith('data: ') and event == 'printer':
                with self.arrived:
                    self.frames.append((time.monotonic(), json.loads(line[6:])))
                    self.arrived.notify_all()

    def frame_where(self, test, seconds):
        """The first frame for which test is true, and when it came; None after the seconds."""
        deadline = time.monotonic() + seconds
        with self.arrived:
            while True:
                for at, frame in self.frames:
                    if test(frame):
                        return at, frame
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.arrived.wait(left)

    def close(self):
        self.process.kill()
        self.process.wait()


def raw_request(port, request):
    """Sends the bytes as they are; the status line that comes back, or '' when none."""
    with socket.create_connection(('127.0.0.1', port), timeout=10) as s:
        try:
            s.sendall(request)
            return s.recv(4096).split(b'\r\n', 1)[0].decode()
        except OSError:
            return ''


def sheet_text(frame):
    return '\n'.join(line['text'] for line in frame['sheet']['lines'])


def main():
    folder = tempfile.mkdtemp(prefix='prnview-http-')
    printer = Printer(sys.argv[1], os.path.join(folder, 'page.pdf'))
    stream = EventStream(printer.url('/events'))
    try:
        check(stream.frame_where(lambda f: True, 5) is not None, 'the event stream starts with the printer as it is')

        # From a byte sent to the frame that shows it: at most half a second.
        delays = []
        for n in range(5):
            line = f'LINE NUMBER {n}'
            sent = time.monotonic()
            printer.job(line.encode() + b'\r\n')
            shown = stream.frame_where(lambda f: line in sheet_text(f), 5)
            delays.append(shown[0] - sent if shown else 99)
        print('from a byte to its frame, s:', ' '.join(f'{d:.3f}' for d in delays))
        check(statistics.median(delays) <= 0.5, 'a printed line is on the event stream within half a second')
        last = stream.frames[-1][1]
        check([j['number'] for j in last['jobs']] == [1, 2, 3, 4, 5] and all(j['how'] == 'printed' for j in last['jobs']),
              'the frames list the jobs and how they ended')

        # The address served, and nothing else: no DNS rebinding.
        for host in ['evil.example', f'evil.example:{printer.web}', f'127.0.0.1:{printer.web + 1}', '127.0.0.1']:
            status, _ = curl('-H', f'Host: {host}', printer.url('/'))
            check(status == 421, f'a request for Host {host!r} is refused ({status})')
        check(raw_request(printer.web, b'GET / HTTP/1.0\r\n\r\n').split(' ')[1:2] == ['421'],
              'a request without Host is refused')
        names = [curl(printer.url('/'))[0], curl('-H', f'Host: localhost:{printer.web}', printer.url('/'))[0]]
        check(names == [200, 200], f'the page is served as 127.0.0.1 and as localhost ({names})')

        # Presses come from the printer's own page only.
        for origin in [None, 'http://evil.example', 'null', f'http://127.0.0.1:{printer.web}.evil.example']:
            headers = ['-H', f'Origin: {origin}'] if origin else []
            status, _ = curl('-X', 'POST', *headers, printer.url('/panel/offline'))
            check(status == 403, f'a press with Origin {origin!r} is refused ({status})')
        check(stream.frame_where(lambda f: not f['online'], 1) is None, 'and the printer stays on line')
        own = ['-H', f'Origin: http://127.0.0.1:{printer.web}']
        check(curl('-X', 'POST', *own, printer.url('/panel/offline'))[0] == 204, "a press from the printer's own page")
        check(stream.frame_where(lambda f: not f['online'], 2) is not None, 'puts it off line, on the stream at once')
        curl('-X', 'POST', *own, printer.url('/panel/online'))
        check(curl('-X', 'POST', *own, printer.url('/panel/cps?n=abc'))[0] == 400, 'a bad speed is refused')

        # The panel's other buttons change the printer at once, also while a job waits.
        def press(button):
            return curl('-X', 'POST', *own, printer.url('/panel/' + button))[0]

        check(press('paper-out') == 204 and stream.frame_where(lambda f: f['paperOut'], 2) is not None,
              'PAPER OUT: the paper runs out')
        held = socket.create_connection(('127.0.0.1', printer.port))
        held.sendall(b'AFTER THE PAPER RAN OUT\r\n')
        waiting = stream.frame_where(lambda f: f['jobs'] and f['jobs'][-1]['number'] == 6, 2)
        time.sleep(0.5)
        check(waiting is not None and stream.frames[-1][1]['jobs'][-1]['bytes'] == 0, 'and a job that comes is not taken')
        press('load-paper')
        check(stream.frame_where(lambda f: 'AFTER THE PAPER RAN OUT' in sheet_text(f) and not f['paperOut'], 2)
              is not None, 'LOAD PAPER: what waited prints')
        held.shutdown(socket.SHUT_WR)
        held.recv(1)
        held.close()
        sheet = stream.frames[-1][1]['sheet']['number']
        press('form-feed')
        time.sleep(0.3)
        check(stream.frames[-1][1]['sheet']['number'] == sheet, 'FORM FEED does nothing on line, as on the printer')
        press('offline')
        press('form-feed')
        fed = stream.frame_where(lambda f: f['sheet']['number'] == sheet + 1 and sheet in f['finished'], 2)
        check(fed is not None, 'off line, FORM FEED feeds the sheet out')
        status, png = curl(printer.url(f'/sheet/{sheet}.png'))
        check(status == 200 and png.startswith(b'\x89PNG'), 'and the sheet fed out is served as a picture')
        press('online')
        press('cps?n=2000')
        check(stream.frame_where(lambda f: f['cps'] == 2000, 2) is not None, 'SPEED is on the stream')
        started = time.monotonic()
        printer.job(b'SLOWLY ' * 600 + b'\r\n')
        took = time.monotonic() - started
        check(1.5 < took < 6, f'and 4200 bytes at 2000 a second take a while ({took:.1f} s)')
        press('cps?n=0')
        check(curl('-X', 'PUT', printer.url('/panel/online'))[0] == 405, 'only GET and POST are taken')

        # Jobs by number only.
        check(curl(printer.url('/job/1.pdf'))[1].startswith(b'%PDF'), "job 1's PDF is served")
        for path in ['/job/../../etc/passwd', '/job/%2e%2e%2fpage.pdf', '/job/99.pdf', '/job/1.pdf/x', '/job/-1.pdf',
                     '/job/1e3.pdf', '/job/9999999999.pdf', '/sheet/0.png']:
            status, body = curl('--path-as-is', printer.url(path))
            check(status == 404 and not body.startswith(b'%PDF'), f'{path} is not served ({status})')

        # Bounded requests: a huge header is refused, and the page is served after it.
        status = raw_request(printer.web, b'GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Big: %s\r\n\r\n'
                             % (printer.web, b'a' * 100000))
        check(not status.endswith('200 OK'), f'a request of 100 kB is refused ({status!r})')
        check(curl(printer.url('/'))[0] == 200, 'the page is still served')

        # One page too many is told so; one that goes frees its place.
        others = [EventStream(printer.url('/events')) for _ in range(STREAMS - 1)]
        time.sleep(0.5)
        check(curl('-m', '3', printer.url('/events'))[0] == 503, f'a page beyond {STREAMS} watching is refused')
        others.pop().close()
        taken = None
        for attempt in range(10):  # as a browser tries again
            if curl('-m', '1', printer.url('/events'))[0] == 200:
                taken = attempt
                break
            time.sleep(0.5)
        check(taken is not None, f'a place freed is taken again (at attempt {taken})')
        for s in others:
            s.close()

        # Stalled clients: connections that never read, and half a request that never ends.
        stalled = []
        for n in range(40):
            s = socket.create_connection(('127.0.0.1', printer.web))
            if n % 2 == 0:
                s.sendall(b'GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n' % printer.web)
            else:
                s.sendall(b'GET / HTTP/1.1\r\nHost: 127.0')
            stalled.append(s)
        started = time.monotonic()
        big = b''.join(b'%d THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG\r\n' % n for n in range(20000))
        printer.job(big)
        took = time.monotonic() - started
        check(took < 20, f'20000 lines print while 40 clients stall ({took:.1f} s)')
        for s in stalled:
            s.close()
    finally:
        stream.close()
        check(printer.stop() == 0, 'prnview stops cleanly')
        shutil.rmtree(folder, ignore_errors=True)
    return summary()


if __name__ == '__main__':
    sys.exit(main())
