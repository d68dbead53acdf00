#!/usr/bin/python3
"""Two small jobs with the thermal module.

    thermal_example.py folder <folder> <out.csv>   statistics of every thermal file in a folder
    thermal_example.py sequence <file.seq>         mean temperature of each frame of a sequence

The CSV is written with the standard library alone (no pandas needed).
"""
import csv
import pathlib
import sys

import numpy as np

import thermal


def folder_to_csv(folder, out_csv):
    with open(out_csv, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out)
        writer.writerow(["file", "width", "height", "min_C", "max_C", "mean_C", "emissivity"])
        for path in sorted(pathlib.Path(folder).iterdir()):
            if not path.is_file() or not thermal.is_thermal_image(path):
                continue
            try:
                with thermal.open(path) as image:
                    t = image.temperatures()  # float64, NaN where a pixel has no temperature
                    writer.writerow([path.name, image.width, image.height, f"{np.nanmin(t):.2f}",
                                     f"{np.nanmax(t):.2f}", f"{np.nanmean(t):.2f}", f"{image.emissivity:.3f}"])
            except thermal.Error as e:  # a damaged file: say why and go on
                print(f"skipped: {e}", file=sys.stderr)


def sequence_means(path):
    with thermal.open_sequence(path) as sequence:
        for time, frame in zip(sequence.frame_times, sequence):
            print(f"{time:8.3f} s  {np.nanmean(frame.temperatures()):8.2f} °C")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "folder":
        folder_to_csv(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "sequence":
        sequence_means(sys.argv[2])
    else:
        sys.exit(__doc__)
