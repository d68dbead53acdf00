"""The Python module against the C++ access layer, on generated files and real camera files."""
import math
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import thermal
from conftest import SAMPLES

GENERATED = ["thermal_uncompressed.jpg", "thermal_png_swapped.jpg", "thermal_png_native_le_header.jpg",
             "thermal_full.jpg", "thermal_bare.fff", "tlinear.png", "tlinear.tiff"]


@pytest.mark.parametrize("name", GENERATED)
def test_temperatures_equal_the_cpp_layer_on_generated_files(files, cpp_temperatures, name):
    t = thermal.open(files[name]).temperatures()
    assert t.dtype == np.float64 and t.flags.c_contiguous
    np.testing.assert_array_equal(t, cpp_temperatures(files[name]))


def test_temperatures_equal_the_cpp_layer_on_real_files(cpp_temperatures):
    if not SAMPLES.is_dir():
        pytest.skip(f"no real camera files at {SAMPLES}")
    checked = 0
    for path in sorted(SAMPLES.iterdir()):
        if not path.is_file() or not thermal.is_thermal_image(path):
            continue
        if path.suffix.lower() in (".seq", ".csq"):
            with thermal.open_sequence(path) as sequence:
                for index in {0, len(sequence) - 1}:
                    np.testing.assert_array_equal(sequence[index].temperatures(), cpp_temperatures(path, index),
                                                  err_msg=f"{path.name} frame {index}")
        elif (expected := cpp_temperatures(path)) is None:
            with pytest.raises(thermal.Error, match=path.name):
                thermal.open(path).temperatures()
        else:
            np.testing.assert_array_equal(thermal.open(path).temperatures(), expected, err_msg=path.name)
        checked += 1
    assert checked >= 10


def test_units_convert_and_leave_the_image_in_celsius(files):
    image = thermal.open(files["thermal_full.jpg"])
    celsius = image.temperatures()
    np.testing.assert_allclose(image.temperatures("K"), celsius + 273.15, rtol=0, atol=1e-9)
    np.testing.assert_allclose(image.temperatures(unit="F"), celsius * 1.8 + 32, rtol=0, atol=1e-9)
    assert image.statistics()["max_temp"] == np.nanmax(celsius)
    with pytest.raises(ValueError, match="unit"):
        image.temperatures("X")


def test_raw_counts_follow_the_temperatures(files):
    image = thermal.open(files["thermal_png_swapped.jpg"])
    raw, t = image.raw(), image.temperatures()
    assert raw.dtype == np.uint16 and raw.shape == t.shape == (image.height, image.width)
    # Counts rise with temperature: a byte-order or row-order slip would break the ranking.
    assert np.unravel_index(raw.argmax(), raw.shape) == np.unravel_index(t.argmax(), t.shape)
    assert np.array_equal(np.argsort(raw[60], kind="stable"), np.argsort(t[60], kind="stable"))
    with pytest.raises(thermal.Error, match="tlinear.png: no raw thermal counts"):
        thermal.open(files["tlinear.png"]).raw()


def test_statistics_agree_with_the_temperatures(files):
    image = thermal.open(files["thermal_full.jpg"])
    t, s = image.temperatures(), image.statistics()
    assert (s["min_temp"], s["max_temp"]) == (t.min(), t.max())
    assert s["avg_temp"] == pytest.approx(t.mean(), rel=1e-12)
    assert s["std_dev"] == pytest.approx(t.std(), rel=1e-9)
    x, y = s["hot_spot"]
    assert t[y, x] == t.max()


PARAMETERS = [("emissivity", 0.8), ("distance", 12.0), ("reflected_temperature", 35.0),
              ("atmospheric_temperature", 5.0), ("humidity", 0.9), ("optics_temperature", 30.0),
              ("optics_transmission", 0.7)]


@pytest.mark.parametrize("name,value", PARAMETERS)
def test_parameters_round_trip_and_re_derive_temperatures(files, name, value):
    image = thermal.open(files["thermal_full.jpg"])
    before = image.temperatures()
    setattr(image, name, value)
    assert getattr(image, name) == pytest.approx(value, rel=1e-6)
    assert not np.array_equal(image.temperatures(), before)


def test_saved_parameters_and_settings_come_back(files, tmp_path):
    image = thermal.open(files["thermal_uncompressed.jpg"])
    image.emissivity = 0.7
    expected = image.temperatures()
    image.save(tmp_path / "out.jpg")
    image.save(str(tmp_path / "out.fff"), format="FFF")
    for name in ("out.jpg", "out.fff"):
        again = thermal.open(tmp_path / name)
        assert again.emissivity == pytest.approx(0.7, rel=1e-6)
        # The file keeps parameters in single precision.
        np.testing.assert_allclose(again.temperatures(), expected, rtol=0, atol=1e-4)
    with pytest.raises(ValueError, match="format"):
        image.save(tmp_path / "out.png", format="png")


def test_measurements_and_metadata_are_plain_python_values(files):
    plain = thermal.open(files["thermal_uncompressed.jpg"])
    [spot] = plain.measurements()
    assert (spot["kind"], spot["label"], spot["geometry"]) == ("spot", "Sp1", {"position": (80, 60)})
    assert spot["values"]["value"] == pytest.approx(plain.temperatures()[60, 80], abs=1e-9)
    assert plain.gps is None and plain.texts == [] and plain.meter_readings == []

    full = thermal.open(files["thermal_full.jpg"])
    assert full.camera["model"] == "Synthetic TC-1" and full.camera["lens"] == "FOL18"
    assert full.gps["latitude"] == pytest.approx(60.1699, abs=1e-4) and full.gps["latitude_ref"] == "N"
    assert full.texts == [("Site", "Substation 4"), ("Note", 'Transformer "B" hot spot')]
    assert [(r["description"], r["value"]) for r in full.meter_readings] == [
        ("Air Temperature", pytest.approx(23.0)), ("Humidity", pytest.approx(45.0))]
    kinds = [m["kind"] for m in full.measurements()]
    assert kinds == ["spot", "rectangle"]


def test_render_gives_rgba_and_applies_its_settings(files):
    image = thermal.open(files["thermal_uncompressed.jpg"])
    grey = image.render(palette="bw")
    assert grey.dtype == np.uint8 and grey.shape == (image.height, image.width, 4)
    assert (grey[..., 0] == grey[..., 1]).all() and (grey[..., 3] == 255).all()
    iron = image.render(palette="IRON")
    assert not (iron[..., 0] == iron[..., 2]).all()
    # A span far above the scene paints everything in the palette's lowest colour.
    flat = image.render(palette="BW", span=(500.0, 600.0))
    assert len(np.unique(flat[..., 0])) == 1
    assert not np.array_equal(image.render(), flat)  # None goes back to a span that follows the image
    for bad in ({"palette": "NOPE"}, {"distribution": "NOPE"}, {"fusion": "NOPE"}):
        with pytest.raises(ValueError, match="expected one of"):
            image.render(**bad)


def test_picture_size_changes_the_picture_not_the_temperatures(files, tmp_path):
    image = thermal.open(files["thermal_uncompressed.jpg"])
    w, h = image.width, image.height
    assert image.picture_size == (w, h)
    image.picture_size = (4 * w, 4 * h)
    assert image.render().shape == (4 * h, 4 * w, 4)
    assert image.temperatures().shape == (h, w)
    image.save(tmp_path / "big.jpg")
    assert thermal.open(tmp_path / "big.jpg").temperatures().shape == (h, w)
    image.picture_size = None
    assert image.render().shape == (h, w, 4)
    with pytest.raises(thermal.Error, match="setOutputSize"):
        image.picture_size = (0, 10)


def test_a_sequence_iterates_every_frame(files, cpp_temperatures):
    path = files["three_frames.seq"]
    with thermal.open_sequence(path) as sequence:
        assert len(sequence) == 3
        means = []
        for index, frame in enumerate(sequence):
            assert frame.frame_index == index
            t = frame.temperatures()
            np.testing.assert_array_equal(t, cpp_temperatures(path, index))
            assert frame.raw().shape == t.shape
            means.append(t.mean())
        assert means == sorted(means) and len(set(means)) == 3
        times = sequence.frame_times
        assert times[0] == 0 and times == pytest.approx([i / sequence.frame_rate for i in range(3)])
        assert sequence[-1].temperatures().mean() == means[-1]
        with pytest.raises(IndexError):
            sequence[3]


def test_a_frame_used_after_the_sequence_moved_on_raises(files):
    sequence = thermal.open_sequence(files["three_frames.seq"])
    first = sequence[0]
    sequence[1]
    with pytest.raises(thermal.Error, match="frame 0 .* no longer valid"):
        first.temperatures()
    current = sequence[2]
    sequence.close()
    for use in (current.statistics, lambda: sequence[0]):
        with pytest.raises(thermal.Error):
            use()


def test_a_frame_keeps_its_sequence_alive(files):
    # The sequence object goes at once; its player must stay for the frame (and for any thread
    # still reading it) until the frame goes too.
    frame = thermal.open_sequence(files["three_frames.seq"])[2]
    assert frame.temperatures().shape == (48, 64)


def test_bad_files_raise_the_error_with_reason_and_code(files, tmp_path):
    text = tmp_path / "notes.jpg"
    text.write_text("not a picture")
    for path in (tmp_path / "missing.jpg", files["damaged_cut.jpg"], files["photo.jpg"], text):
        with pytest.raises(thermal.Error) as caught:
            thermal.open(path)
        assert path.name in str(caught.value)
        assert isinstance(caught.value.code, int) and caught.value.code != 0
        assert isinstance(caught.value, RuntimeError)
    with pytest.raises(thermal.Error):
        thermal.open_sequence(files["photo.jpg"])


def test_a_missing_engine_fails_at_first_use_not_at_import(files):
    # ATLAS_C_SDK_DIR wins over the engine beside the module; the import itself still works.
    code = ("import sys, thermal\n"
            "try:\n    thermal.open(sys.argv[1])\n"
            "except thermal.Error as e:\n    print(e.code, e)\n")
    out = subprocess.run([sys.executable, "-c", code, str(files["thermal_bare.fff"])], capture_output=True, text=True,
                         env={**os.environ, "ATLAS_C_SDK_DIR": "/nonexistent"}, check=True)
    assert out.stdout.startswith("0 SDK library not found: /nonexistent/lib/"), out.stdout + out.stderr


def test_paths_are_str_bytes_or_path_like(files):
    path = files["thermal_bare.fff"]
    for form in (str(path), bytes(path), path):
        assert thermal.open(form).width == 160
    for wrong in (42, None, ["a.jpg"]):
        with pytest.raises(TypeError):
            thermal.open(wrong)
        with pytest.raises(TypeError):
            thermal.open_sequence(wrong)


def test_a_closed_image_raises(files):
    with thermal.open(files["thermal_bare.fff"]) as image:
        pass
    with pytest.raises(thermal.Error, match="closed"):
        image.temperatures()
    image.close()


def test_threads_do_not_crash_and_agree(files):
    names = [n for n in GENERATED if n.endswith((".jpg", ".fff"))]
    expected = {n: thermal.open(files[n]).temperatures() for n in names}
    shared = thermal.open(files["thermal_full.jpg"])
    sequence = thermal.open_sequence(files["three_frames.seq"])
    failures = []

    def work(seed):
        try:
            for round_ in range(5):
                name = names[(seed + round_) % len(names)]
                if not np.array_equal(thermal.open(files[name]).temperatures(), expected[name]):
                    failures.append(name)
                shared.render(palette=thermal.PALETTES[(seed + round_) % len(thermal.PALETTES)])
                shared.emissivity = 0.9
                shared.statistics()
                try:  # another thread may move the sequence on between the two calls
                    sequence[(seed + round_) % 3].temperatures()
                except thermal.Error as e:
                    assert "no longer valid" in str(e)
        except Exception as e:  # noqa: BLE001 - reported below with the thread's failure
            failures.append(repr(e))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert not math.isnan(shared.statistics()["avg_temp"])
