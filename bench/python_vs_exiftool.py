#!/usr/bin/python3
"""Per-file time of thermal.open(f).temperatures() against `exiftool -b -RawThermalImage f`.

    PYTHONPATH=build/dev/lib/python3.11/dist-packages bench/python_vs_exiftool.py [-n N] file...

The module gives the whole temperature array; exiftool only copies the raw bytes out (no
temperatures at all), which is what Python scripts run today before computing temperatures
themselves. The 640x480 benchmark file comes from `build/dev/bin/make_benchmark_inputs <dir> 1`.
"""
import argparse
import statistics
import subprocess
import time

import thermal


def per_file(run, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="+")
    parser.add_argument("-n", "--repeats", type=int, default=20)
    args = parser.parse_args()
    for path in args.files:
        shape = thermal.open(path).temperatures().shape  # warm up: engine loaded, file in the page cache
        python_s = per_file(lambda: thermal.open(path).temperatures(), args.repeats)
        exiftool_s = per_file(lambda: subprocess.run(["exiftool", "-b", "-RawThermalImage", path],
                                                     stdout=subprocess.DEVNULL, check=True),
                              max(3, args.repeats // 4))
        print(f"{path} ({shape[1]}x{shape[0]}): thermal.open+temperatures {python_s * 1e3:.2f} ms, "
              f"exiftool -b -RawThermalImage {exiftool_s * 1e3:.1f} ms, {exiftool_s / python_s:.0f}x faster")


if __name__ == "__main__":
    main()
