#!/usr/bin/env python3
"""Sends scripting commands to a running Audacity through its mod-script-pipe (the two named pipes
it makes for this user), one at a time, and prints each reply. Fails if a reply does not end in
"BatchCommand finished: OK", or if the pipes do not appear within the given seconds. Audacity makes
the pipes more than once while it starts, so they are opened once they have stayed the same pipes
for a few seconds.

    audacity-pipe.py SECONDS COMMAND...
"""
import os
import sys
import time

# How long the pipes must stay the same before they are taken for the ones Audacity listens on.
STEADY_SECONDS = 3
# How long a command may take (an effect over seconds of sound, an export).
REPLY_SECONDS = 120


def main():
    seconds = float(sys.argv[1])
    to_path = "/tmp/audacity_script_pipe.to.%d" % os.getuid()
    from_path = "/tmp/audacity_script_pipe.from.%d" % os.getuid()
    deadline = time.monotonic() + seconds
    seen, since = None, 0.0
    while True:
        try:
            now = (os.stat(to_path).st_ino, os.stat(from_path).st_ino)
        except FileNotFoundError:
            now = None
        if now != seen:
            seen, since = now, time.monotonic()
        elif now is not None and time.monotonic() - since >= STEADY_SECONDS:
            break
        if time.monotonic() > deadline:
            sys.exit("Audacity's scripting pipes did not appear")
        time.sleep(0.2)
    # The reading end is opened first and without waiting, as Audacity opens its writing end before
    # or after its reading one; until Audacity has its end open, a read finds nothing and is tried
    # again.
    from_fd = os.open(from_path, os.O_RDONLY | os.O_NONBLOCK)
    with open(to_path, "w") as to_audacity:
        os.set_blocking(from_fd, True)
        buffered = b""
        for command in sys.argv[2:]:
            to_audacity.write(command + "\n")
            to_audacity.flush()
            reply = []
            while True:
                while b"\n" not in buffered:
                    chunk = os.read(from_fd, 4096)
                    if not chunk:
                        if time.monotonic() > deadline + REPLY_SECONDS:
                            sys.exit("Audacity gave no reply to: " + command)
                        time.sleep(0.1)
                    buffered += chunk
                line, buffered = buffered.split(b"\n", 1)
                if not line and reply:
                    break
                reply.append(line.decode(errors="replace"))
            print(command, "->", " / ".join(reply), flush=True)
            if not reply or not reply[-1].startswith("BatchCommand finished: OK"):
                sys.exit("Audacity refused: " + command)
            deadline = time.monotonic()


if __name__ == "__main__":
    main()
