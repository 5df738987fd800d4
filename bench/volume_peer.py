#!/usr/bin/python3
"""Loads a volume file with VTK's reader, as a peer of Norv's volume readers.

volume_peer.py FILE [--runs N]
NRRD (.nrrd, .nhdr) with vtkNrrdReader, NIfTI (.nii, .nii.gz) with
vtkNIFTIImageReader (from vtkmodules: "import vtk" swaps in an MPI reader
that fails). Prints "median_ms T" over the runs and "peak_bytes B", the
growth of the process's peak memory over the first load (from
/proc/self/status: getrusage's peak is the parent's in a forked child)."""
import statistics, sys, time
from vtkmodules.vtkIOImage import vtkNIFTIImageReader, vtkNrrdReader

path = sys.argv[1]
runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 3


def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


before = status("VmRSS:")
times = []
peak = 0
for k in range(runs):
    reader = vtkNrrdReader() if path.endswith((".nrrd", ".nhdr")) else vtkNIFTIImageReader()
    reader.SetFileName(path)
    t = time.perf_counter()
    reader.Update()
    times.append((time.perf_counter() - t) * 1000)
    image = reader.GetOutput()
    if k == 0:
        dims = image.GetDimensions()
        peak = status("VmHWM:") - before
        print("dims %d %d %d" % dims)
    del image, reader
print("median_ms %.1f" % statistics.median(times))
print("peak_bytes %d" % peak)
