#!/usr/bin/python3
"""prnview's web page in headless Chromium, with korvanex printing through --listen: the test
print's lines appear on the page without a reload, the job's PDF downloads with the test print
in it, the screenshot of the sheet is prnview's own PNG of the page, and off line pressed on the
page makes korvanex end with Device timeout.

Usage: page_in_chromium_test.py PRNVIEW KORVANEX [SCREENSHOT]
Exits 77 (skipped) where Chromium, its driver or Selenium is missing."""

import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from checks import check, failures, summary, wait_for

SKIP = 77
CHROMIUM = '/usr/bin/chromium'
DRIVER = '/usr/bin/chromedriver'
FIRST = 'NOW IS THE TIME FOR ALL GOOD MEN TO COME TO THE AID OF THE COUNTRY'
SECOND = 'Now is the Time for all Good Men to Come to the Aid of the Country'
LINES = 5  # of each sentence in the test print, which korvanex is asked for twice as many lines

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.select import Select
    from PIL import Image, ImageChops
except ImportError as missing:
    print(f'SKIP: {missing.name} is missing (python3-selenium, python3-pil)')
    sys.exit(SKIP)
if not (os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)):
    print('SKIP: Debian\'s chromium and chromium-driver are needed')
    sys.exit(SKIP)



class Printer:
    """prnview --listen with its page, on free loopback ports."""

    def __init__(self, prnview, output, options):
        self.errors = open(output + '.stderr', 'w+')
        self.process = subprocess.Popen([prnview, '--listen', '127.0.0.1:0', '--web', '0', '-o', output] + options,
                                        stderr=self.errors)
        said = wait_for('prnview to tell its ports', 10, self.said_ports)
        if not said:
            raise SystemExit('prnview did not start: ' + self.text())
        self.port, self.url = said

    def text(self):
        self.errors.seek(0)
        return self.errors.read()

    def said_ports(self):
        text = self.text()
        port = re.search(r'listening on .* port (\d+)', text)
        url = re.search(r'web page at (http://\S+)', text)
        return (int(port.group(1)), url.group(1)) if port and url else None

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(20)


class Korvanex:
    """korvanex in a pseudo-terminal, printing to the port; its standard error in a file."""

    def __init__(self, korvanex, port, errors):
        self.errors = errors
        self.screen = b''
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            error = os.open(errors, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.dup2(error, 2)
            os.environ.update({'LPT1': f'socket://127.0.0.1:{port}', 'TERM': 'xterm',
                               'KORVANEX_PRINTER_TIMEOUT_MS': '1500', 'LINES': '25', 'COLUMNS': '80'})
            os.execv(korvanex, [korvanex])

    def read(self, seconds):
        ready, _, _ = select.select([self.terminal], [], [], seconds)
        if ready:
            try:
                self.screen += os.read(self.terminal, 65536)
            except OSError:
                pass

    def wait_for_text(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        start = len(self.screen)
        while time.monotonic() < deadline:
            if text.encode() in self.screen[max(0, start - len(text)):]:
                return True
            self.read(0.05)
        print(f'korvanex never showed {text!r}', flush=True)
        return False

    def send(self, keys):
        os.write(self.terminal, keys.encode())

    def exit_status(self, seconds):
        """Its exit status once it ends, pressing a key at its key wait; None when it does not."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                return os.waitstatus_to_exitcode(status)
            self.read(0.05)
            if b'Hit any key to return to system' in self.screen:
                self.screen = b''
                time.sleep(0.4)  # the key wait drops keys typed during its short pause
                self.send('\r')
        return None

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass


def chromium(downloads, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
                 '--force-device-scale-factor=1', '--window-size=1500,1400']:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    options.add_experimental_option('prefs', {'download.default_directory': downloads,
                                              'download.prompt_for_download': False})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': downloads})
    return driver


def shown_lines(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#current .text div')].map((d) => d.textContent)")


def send_job(port, data):
    with socket.create_connection(('127.0.0.1', port)) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        s.recv(1)  # the printer's end of the job


def job_cells(driver, number):
    """The cells of the job's row as the page shows them; empty when it has none."""
    return driver.execute_script(
        f"return [...document.querySelectorAll('#jobs tr[data-job=\"{number}\"] td')].map((c) => c.textContent)")


def sentence_counts(lines):
    return sum(1 for l in lines if FIRST in l), sum(1 for l in lines if SECOND in l)


def main():
    prnview, korvanex = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else ''
    folder = tempfile.mkdtemp(prefix='prnview-web-')
    downloads = os.path.join(folder, 'downloads')
    os.mkdir(downloads)
    # At 600 bytes a second the test print takes a few seconds: long enough to watch it grow.
    printer = Printer(prnview, os.path.join(folder, 'page.png'), ['--dpi', '96', '--cps', '600'])
    driver = chromium(downloads, os.path.join(folder, 'profile'))
    session = None
    try:
        driver.get(printer.url)
        driver.execute_script('window.sameDocument = true')
        check(wait_for('the page to go live', 10, lambda: driver.find_element(By.ID, 'link').text == 'live'),
              'the page is live on its event stream')

        session = Korvanex(korvanex, printer.port, os.path.join(folder, 'korvanex.stderr'))
        session.wait_for_text('PRESS <RETURN>? ')
        session.send('\r' + '\r' * 18)
        session.wait_for_text('Q QUIT?')
        session.send(f'T\r{2 * LINES}\r')

        # The lines come one after another onto the sheet, while the page stays the same.
        seen = []
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            counts = sentence_counts(shown_lines(driver))
            if not seen or counts != seen[-1]:
                seen.append(counts)
            if counts == (LINES, LINES):
                break
            time.sleep(0.05)
        print('lines of each sentence as the page showed them:', seen, flush=True)
        check(seen[-1] == (LINES, LINES), f'the page shows the {2 * LINES} lines of the test print')
        check(len(seen) >= 4 and seen == sorted(seen), 'they appeared a few at a time, in order')
        check(driver.execute_script('return window.sameDocument === true'), 'without a reload')

        session.wait_for_text('RE-RUN TEST (Y/N)? ')
        session.send('N\r')
        session.wait_for_text('Q QUIT?')

        # The job is listed, and its PDF downloads from its link with the test print in it.
        cells = wait_for('job 1 in the list', 10, lambda: job_cells(driver, 1))
        check(bool(cells), 'job 1 is in the jobs list')
        cells = cells or []
        print('job 1:', cells, flush=True)
        check(len(cells) == 8 and cells[1] == '127.0.0.1' and int(cells[4]) > 2 * LINES * len(FIRST) and cells[5] == '1',
              'its row tells where it came from, its bytes and its page')
        driver.find_element(By.CSS_SELECTOR, '#jobs tr[data-job="1"] a').click()
        pdf = os.path.join(downloads, 'job-1.pdf')
        wait_for('the PDF download', 20, lambda: os.path.exists(pdf) and not os.path.exists(pdf + '.crdownload'))
        text = subprocess.run(['pdftotext', '-layout', pdf, '-'], capture_output=True, text=True).stdout \
            if os.path.exists(pdf) else ''
        text = re.sub(' +', ' ', text)  # the layout spreads the letters of a wide pitch
        if not check(text.count(FIRST) == LINES and text.count(SECOND) == LINES, "the job's PDF holds the test print"):
            print(f'{pdf}: {text!r}')

        # The sheet on the page is prnview's own PNG of the page, pixel for pixel but for a few.
        png = os.path.join(folder, 'page.png')
        wait_for('prnview to write its PNG', 10, lambda: os.path.exists(png))
        driver.execute_script("following = false; document.querySelector('#current .head').style.visibility = 'hidden';"
                              "window.scrollTo(0, 0)")
        time.sleep(0.3)
        shot_name = os.path.join(folder, 'shot.png')
        driver.save_screenshot(shot_name)
        box = driver.execute_script("const r = document.querySelector('#current img').getBoundingClientRect();"
                                    "return [r.left, r.top, r.width, r.height]")
        left, top, width, height = (round(v) for v in box)
        reference = Image.open(png).convert('L')
        shot = Image.open(shot_name).convert('L').crop((left, top, left + width, top + height))
        check(shot.size == reference.size, f'the sheet is shown at its PNG size {reference.size} (shown {shot.size})')
        if shot.size == reference.size:
            differing = sum(ImageChops.difference(shot, reference).point(lambda v: 255 if v > 48 else 0).histogram()[255:])
            ink = sum(reference.point(lambda v: 255 if v < 128 else 0).histogram()[255:])
            print(f'{differing} of {width * height} pixels differ; the page has {ink} inked', flush=True)
            check(ink > 5000 and differing < ink / 100, 'the screenshot of the sheet is the PNG of the page')
        driver.execute_script("document.querySelector('#current .head').style.visibility = ''")
        if screenshot:
            time.sleep(0.3)
            driver.save_screenshot(screenshot)  # the README's picture: the test print on the page

        # Off line from the page: korvanex's next print is not taken, and it ends with Device timeout.
        driver.find_element(By.ID, 'online').click()
        check(wait_for('the lamp to go out', 5, lambda: 'lit' not in driver.find_element(By.ID, 'online')
                       .get_attribute('class')), 'the ON LINE lamp goes out')
        session.send(f'T\r{2 * LINES}\r')
        if session.wait_for_text('RE-RUN TEST (Y/N)? ', 30):
            session.send('N\r')
            session.wait_for_text('Q QUIT?')
            session.send('Q\r')
        status = session.exit_status(60)
        errors = open(session.errors).read()
        check(status == 24 and 'Device timeout' in errors,
              f'korvanex ends with Device timeout (status {status}, standard error {errors!r})')
        # Back on line, the printer takes what waited, and the job ends as korvanex closed it.
        driver.find_element(By.ID, 'online').click()
        how = wait_for('job 1 to end', 20, lambda: (job_cells(driver, 1) or [''] * 7)[6] != 'printing'
                       and job_cells(driver, 1)[6])
        check(how == 'printed', f'back on line, the jobs list tells that job 1 printed ({how})')

        # Sheets after sheets: the finished ones stack above the one under the head, which the
        # page follows, until the reader scrolls back.
        driver.execute_script('following = true')
        Select(driver.find_element(By.ID, 'cps')).select_by_value('0')
        wait_for('full speed', 5, lambda: driver.execute_script('return state.cps === 0'))
        lines = b''.join(b'LINE %d OF THE LONG JOB\r\n' % n for n in range(200))
        send_job(printer.port, lines)
        stacked = wait_for('the sheets to stack', 20, lambda: driver.execute_script(
            "return [...document.querySelectorAll('#sheets img')].filter((i) => i.complete && i.naturalWidth > 0)"
            ".map((i) => i.parentElement.dataset.sheet).join(' ')") == '1 2 3')
        check(bool(stacked), 'the finished sheets 1 to 3 are stacked above the one under the head')
        head_shown = "const head = document.querySelector('#current').offsetTop + state.head * 96 / 2160;" \
                     "return head > window.scrollY && head < window.scrollY + window.innerHeight"
        check(wait_for('the head to be followed', 5, lambda: driver.execute_script(head_shown)),
              'the page has followed the head down')
        driver.execute_script('window.scrollTo(0, 0)')
        wait_for('the scroll', 2, lambda: driver.execute_script('return window.scrollY === 0'))
        send_job(printer.port, lines)
        wait_for('the next sheets', 20, lambda: driver.execute_script(
            "return document.querySelector('#current').dataset.sheet === '7'"))
        check(driver.execute_script('return window.scrollY === 0') and driver.find_element(By.ID, 'follow').is_displayed(),
              'scrolled back, the page stays where the reader is, and offers to follow again')
        driver.find_element(By.ID, 'follow').click()
        check(wait_for('the head again', 5, lambda: driver.execute_script(head_shown)), 'which it does')

        # From a byte sent to the page showing it, in the browser.
        delays = []
        for n in range(10):
            marker = f'MARK {n}'
            sent = time.monotonic()
            send_job(printer.port, marker.encode() + b'\r\n')
            shown = wait_for(marker, 5, lambda: marker in shown_lines(driver)
                             and driver.execute_script('return document.body.dataset.version == state.version'))
            delays.append(time.monotonic() - sent if shown else 99)
        delays.sort()
        print('from a byte to the page showing it, s:', ' '.join(f'{d:.3f}' for d in delays), flush=True)
        check(delays[len(delays) // 2] <= 0.5, 'the page shows a byte within half a second')
    finally:
        if session:
            session.kill()
        driver.quit()
        check(printer.stop() == 0, 'prnview stops cleanly')
        if failures:
            print('prnview said:\n' + printer.text())
        shutil.rmtree(folder, ignore_errors=True)
    return summary()


if __name__ == '__main__':
    sys.exit(main())
