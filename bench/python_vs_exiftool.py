#!/usr/bin/python3
"""Per-file time of thermal.open(f).temperatures() against `exiftool -b -RawThermalImage f`,
and the module's files per second on 1 and 2 threads (the engine runs without the GIL).

    PYTHONPATH=build/dev/lib/python3.11/dist-packages bench/python_vs_exiftool.py [-n N] file...

The module gives the whole temperature array; exiftool only copies the raw bytes out (no
temperatures at all), which is what Python scripts run today before computing temperatures
themselves. The 640x480 benchmark file comes from `build/dev/bin/make_benchmark_inputs <dir> 1`.
"""
import argparse
import concurrent.futures
import resource
import statistics
import subprocess
import time

import thermal


def cpu_seconds():
    """CPU time of this process and of its finished children: unlike the wall clock, it does not
    count the time spent waiting for a core on a busy machine."""
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def per_file(run, repeats):
    """Median wall time and median CPU time of one run, in seconds."""
    wall, cpu = [], []
    for _ in range(repeats):
        start, start_cpu = time.perf_counter(), cpu_seconds()
        run()
        wall.append(time.perf_counter() - start)
        cpu.append(cpu_seconds() - start_cpu)
    return statistics.median(wall), statistics.median(cpu)


def files_per_second(path, threads, count=100):
    """Steady throughput: each worker thread first warms its own buffers (and malloc arena)."""
    def one(_):
        thermal.open(path).temperatures()

    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        list(pool.map(one, range(8 * threads)))
        start = time.perf_counter()
        list(pool.map(one, range(count)))
        return count / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="+")
    parser.add_argument("-n", "--repeats", type=int, default=20)
    args = parser.parse_args()
    for path in args.files:
        shape = thermal.open(path).temperatures().shape  # warm up: engine loaded, file in the page cache
        python = per_file(lambda: thermal.open(path).temperatures(), args.repeats)
        exiftool = per_file(lambda: subprocess.run(["exiftool", "-q", "-b", "-RawThermalImage", path],
                                                   stdout=subprocess.DEVNULL, check=True),
                            max(3, args.repeats // 4))
        print(f"{path} ({shape[1]}x{shape[0]}), per file, wall (CPU):\n"
              f"  thermal.open + temperatures()  {python[0] * 1e3:8.2f} ms ({python[1] * 1e3:.2f} ms)\n"
              f"  exiftool -b -RawThermalImage   {exiftool[0] * 1e3:8.2f} ms ({exiftool[1] * 1e3:.2f} ms)\n"
              f"  ratio {exiftool[0] / python[0]:.0f}x ({exiftool[1] / python[1]:.0f}x); "
              f"files/s on 1 thread {files_per_second(path, 1):.0f}, on 2 threads {files_per_second(path, 2):.0f}")


if __name__ == "__main__":
    main()
