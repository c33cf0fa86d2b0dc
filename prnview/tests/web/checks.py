"""What the web page's tests share: checks that are told as they go and summed up at the end."""

import time

failures = []


def check(condition, what):
    print(('ok: ' if condition else 'FAILED: ') + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def wait_for(what, seconds, probe):
    """Calls probe until it gives something true; that, or None after the seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = probe()
        if got:
            return got
        time.sleep(0.05)
    print(f'timed out waiting for {what}', flush=True)
    return None


def summary():
    """The exit status: 1 when a check failed."""
    if failures:
        print(f'{len(failures)} checks failed')
        return 1
    return 0
