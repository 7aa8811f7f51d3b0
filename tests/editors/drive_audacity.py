#!/usr/bin/env python3
"""Runs Audacity on an X server of its own and sends it commands through
mod-script-pipe, one a line from COMMANDS, each reply printed. Exit status 0
when every command's reply ends in "finished: OK", 1 when one does not, 2 when
Audacity or its pipes do not come up.

Run it in a mount namespace with a private /tmp: the pipes' names there are
fixed (audacity_script_pipe.to.UID and .from.UID).

    drive_audacity.py COMMANDS LOG
"""
import os
import select
import signal
import subprocess
import sys
import time


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def start_x_server(log):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"],
                              pass_fds=(write_end,), stdout=log, stderr=log, start_new_session=True)
    os.close(write_end)
    # The server writes the number and its newline in two writes, and dies
    # when the second one finds the pipe closed: read up to the newline.
    display = b""
    end = time.monotonic() + 20
    while not display.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, end - time.monotonic()))
        data = os.read(read_end, 64) if ready else b""
        if data == b"":
            display = b""
            break
        display += data
    os.close(read_end)
    return server, display.decode().strip()


class Pipe:
    def __init__(self, uid):
        self.to_name = "/tmp/audacity_script_pipe.to.%d" % uid
        self.from_name = "/tmp/audacity_script_pipe.from.%d" % uid
        self.to_pipe = None
        self.from_pipe = None
        self.pending = ""

    def open(self):
        self.to_pipe = open(self.to_name, "w")
        self.from_pipe = os.open(self.from_name, os.O_RDONLY)

    def send(self, command, seconds):
        """The reply's lines, up to the one that says how the command finished."""
        self.to_pipe.write(command + "\n")
        self.to_pipe.flush()
        return self.reply(seconds)

    def reply(self, seconds):
        # Read from the descriptor itself: a buffered reader would hold lines
        # that select() no longer sees.
        lines = []
        end = time.monotonic() + seconds
        while True:
            while "\n" in self.pending:
                line, self.pending = self.pending.split("\n", 1)
                if line != "":
                    lines.append(line)
                if "finished:" in line:
                    return lines
            ready, _, _ = select.select([self.from_pipe], [], [], max(0.0, end - time.monotonic()))
            data = os.read(self.from_pipe, 65536) if ready else b""
            if data == b"":
                return lines + ["(no reply within %d s)" % seconds]
            self.pending += data.decode("utf-8", "replace")


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def main():
    commands_file, log_file = sys.argv[1], sys.argv[2]
    commands = [line.rstrip("\n") for line in open(commands_file) if line.strip()]
    with open(log_file, "a") as log:
        server, display = start_x_server(log)
        if not display:
            print("drive_audacity: the X server did not start")
            stop(server)
            return 2
        env = dict(os.environ, DISPLAY=":" + display)
        audacity = subprocess.Popen(["audacity"], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    start_new_session=True)
        status = 2
        try:
            pipe = Pipe(os.getuid())
            if not wait_for(lambda: os.path.exists(pipe.to_name) and os.path.exists(pipe.from_name), 40):
                print("drive_audacity: Audacity's pipes did not appear")
                return 2
            pipe.open()
            # Commands sent before the main window is up are lost, and a late
            # reply may still come: ask until a probe's own reply comes back.
            answered = False
            for probe in range(20):
                reply = pipe.send("Message: Text=probe-%d" % probe, 2)
                while "probe-%d" % probe not in reply[0] and "finished:" in reply[-1]:
                    reply = pipe.reply(2)
                print("probe %d: %s" % (probe, " | ".join(reply)), file=log, flush=True)
                if reply[0] == "probe-%d" % probe and reply[-1].endswith("finished: OK"):
                    answered = True
                    break
            if not answered:
                print("drive_audacity: Audacity does not answer")
                return 2
            status = 0
            for command in commands:
                reply = pipe.send(command, 60)
                print("> " + command)
                for line in reply:
                    print(line)
                if not reply[-1].endswith("finished: OK"):
                    status = 1
                    break
            pipe.send("Exit:", 10)
            audacity.wait(10)
        except subprocess.TimeoutExpired:
            pass
        finally:
            stop(audacity)
            stop(server)
        return status


if __name__ == "__main__":
    sys.exit(main())
