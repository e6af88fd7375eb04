#!/usr/bin/env python3
# The user's-program table: the small game of bench/user_game/ through the
# library's public entries beside the same game on SDL2, as whole processes,
# each pinned to one core under its own Xvfb: processor time (user + system,
# from the exited child's resource use) and wall time of the one-frame run
# (start-up, one frame, shutdown) and of the 600-frame game at 60 fps.
# Medians of several rounds, the two programs alternating.
#
#   bench/user_game_goals.py [--build build] [--cpu 5] [--rounds 5] [--frames 600]
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kernel_goals import load  # noqa: E402

# (what, frames, goal as the most library / SDL2 processor time may be)
ROWS = [("start-up + one frame + end", 1, 2.0), ("the game, 60 fps", None, 1.0)]


def start_xvfb():
    for display in range(140, 200):
        if os.path.exists("/tmp/.X11-unix/X%d" % display) or os.path.exists("/tmp/.X%d-lock" % display):
            continue
        server = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                return server, ":%d" % display
            if server.poll() is not None:
                break
            time.sleep(0.05)
        server.kill()
        server.wait()
    sys.exit("no Xvfb display could be started")


def run_once(binary, frames, cpu, env, folder):
    """Processor seconds and wall seconds of one whole run."""
    start = time.monotonic()
    child = subprocess.Popen(["taskset", "-c", str(cpu), binary, str(frames)], cwd=folder, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, use = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("%s %d ended with status %d (its folder: %s)" % (binary, frames, status, folder))
    return use.ru_utime + use.ru_stime, wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--cpu", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--frames", type=int, default=600)
    a = ap.parse_args()
    bench = os.path.abspath(os.path.join(a.build, "bench"))
    programs = [os.path.join(bench, "user_game_zarvo"), os.path.join(bench, "user_game_sdl")]
    for p in programs:
        if not os.path.exists(p):
            sys.exit("missing %s (the SDL2 twin needs SDL2_image, SDL2_mixer and SDL2_ttf)" % p)
    with open("/proc/cpuinfo") as f:
        model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "?")
    print("cpu: %s; load average before: %s (cpu %d)" % (model, load(), a.cpu))
    server, display = start_xvfb()
    folder = tempfile.mkdtemp(prefix="user_game_goals_")
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", ZARVO_INSTANCE_DIR=folder)
    env.pop("SDL_VIDEODRIVER", None)
    failed = False
    try:
        print("%-28s %12s %12s %12s %12s %7s %5s" % ("run", "lib cpu s", "SDL2 cpu s", "lib wall s", "SDL2 wall s",
                                                       "ratio", "goal"))
        for what, frames, goal in ROWS:
            frames = frames or a.frames
            cpu = {p: [] for p in programs}
            wall = {p: [] for p in programs}
            for _ in range(a.rounds):
                for p in programs:
                    c, w = run_once(p, frames, a.cpu, env, folder)
                    cpu[p].append(c)
                    wall[p].append(w)
            lib, sdl = (statistics.median(cpu[p]) for p in programs)
            lib_wall, sdl_wall = (statistics.median(wall[p]) for p in programs)
            ratio = lib / sdl
            failed |= ratio > goal
            print("%-28s %12.3f %12.3f %12.3f %12.3f %7.2f %5.1f%s" % (
                "%s (%d)" % (what, frames), lib, sdl, lib_wall, sdl_wall, ratio, goal, "" if ratio <= goal else "  MISSED"))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print("load average after: %s" % load())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
