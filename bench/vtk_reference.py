"""Reference timings with VTK's own classes beside the toolkit's slices and writers.

Run with Debian's /usr/bin/python3 (which sees python3-vtk9):

  vtk_reference.py cut KIND [WARM] [--warm-heap]   one JSON line: the first Update() and
                                                   the median of WARM more (default 5)
  vtk_reference.py                                 every cut, then the writer timings

The cuts are made on the toolkit's own 'regular simplices' mesh of the unit cube with 40
cells a side: a child process reads its vertices and tetrahedra from build/vmsh and hands
them over in a binary file, and they are put into a vtkUnstructuredGrid from numpy arrays
as VTK's users build one (vtkPoints on the coordinate array, one vtkCellArray of offsets and
connectivity, SetCells), outside the timed part. KIND is
  planar            vtkCutter with a vtkPlane through (0.5, 0.41, 0.37) of normal (1, 2, 3),
                    as vm_slice(list('planar', 0, ...), m, 1) makes it;
  isovalue          vtkContourFilter at 0.1 of the point field |x - (0.5, 0.5, 0.5)|^2, as
                    vm_slice(list('isovalues', 0, mf, U, 0.1), m, 1) of that P1 field;
  isovalue-linear   the same with vtkContour3DLinearGrid, VTK's filter for grids of linear
                    cells (vtkContourFilter does not hand this grid over to it).
Each result is checked: the cut's points lie on the plane (on the level of the interpolated
field, within the interpolation error) and it is made of triangles. Its triangle and point
counts, its triangles of positive area (the filters add flat ones where the isovalue runs
through vertices), its distinct points (within 1e-9: the cutters repeat a point for each cell
around its edge) and its area are printed, with the pages the first Update() touched first;
build/vm_phases slice prints the same of the toolkit's cut, which bench/slice_vs_vtk.py and
scripts/bench_peers.sh compare. vtkSMPTools is held to one thread; run the script under
taskset for one core.

The first Update() of a fresh process spends much of its time on memory touched for the first
time (a page fault for each page, slow on a virtual machine). With --warm-heap the mesh is
parsed from the shell's text in the timing process itself, and the filter reuses the memory
the parsing freed. A user who builds the grid from arrays parses no text first: the fresh
process, each side building its mesh as its users do, is the like-with-like comparison; the
warm heap shows what the first Update() costs in a process that has already freed memory.

The writers: vtkUnstructuredGridWriter writing the 1000 x 1000 triangle grid and the 100^3
tetrahedral grid with scalar, vector and 3x3 tensor point data, ASCII and binary.
"""
import json
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import vtk
from vtkmodules.util import numpy_support

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
N = 40
ORIGIN, NORMAL = (0.5, 0.41, 0.37), (1.0, 2.0, 3.0)
ISOVALUE = 0.1


def toolkit_tetrahedra(n):
    """Vertices (np x 3) and tetrahedra (nt x 4, 0-based) of the toolkit's mesh."""
    ticks = "[" + " ".join(repr(i / n) for i in range(n + 1)) + "]"  # as build/vm_phases makes them
    script = (f"x = {ticks};\nm = vm_mesh('regular simplices', x, x, x);\n"
              "P = vm_mesh_get(m, 'pts')\n"
              "T = vm_mesh_get(m, 'pid from cvid')\n")
    out = subprocess.run([os.path.join(ROOT, "build", "vmsh")], input=script, capture_output=True,
                         text=True, check=True).stdout
    # Each value shows as "NAME =" (with its type for integers), then one row per line.
    blocks, cur = {}, None
    for line in out.splitlines():
        head = re.match(r"^(\w+) =", line)
        if head:
            cur = head.group(1)
            blocks[cur] = []
        elif cur is not None:
            blocks[cur].append(line)
    P = np.array([np.array(r.split(), dtype=float) for r in blocks["P"] if r.strip()])
    T = np.array(" ".join(blocks["T"]).split(), dtype=float).astype(np.int64) - 1
    pts = np.ascontiguousarray(P.T)
    if pts.shape != ((n + 1) ** 3, 3) or T.size != 24 * n ** 3:
        raise SystemExit(f"vtk_reference: unexpected mesh from build/vmsh: {pts.shape}, {T.size} ids")
    return pts, T.reshape(-1, 4)


def mesh_from_child(n):
    """toolkit_tetrahedra(n) run in a child process, whose garbage stays there."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "mesh.npz")
        subprocess.run([sys.executable, os.path.abspath(__file__), "mesh", str(n), path], check=True)
        with np.load(path) as f:
            return f["pts"], f["tets"]


def unstructured_grid(pts, tets):
    g = vtk.vtkUnstructuredGrid()
    p = vtk.vtkPoints()
    p.SetData(numpy_support.numpy_to_vtk(pts, deep=True))
    g.SetPoints(p)
    cells = vtk.vtkCellArray()
    offsets = np.arange(0, tets.size + 1, tets.shape[1], dtype=np.int64)
    cells.SetData(numpy_support.numpy_to_vtkIdTypeArray(offsets, deep=True),
                  numpy_support.numpy_to_vtkIdTypeArray(np.ascontiguousarray(tets.ravel()), deep=True))
    g.SetCells(vtk.VTK_TETRA, cells)
    return g


def radius_field(pts):
    return ((pts - 0.5) ** 2).sum(axis=1)


KINDS = ("planar", "isovalue", "isovalue-linear")


def cut_filter(kind, g):
    if kind == "planar":
        plane = vtk.vtkPlane()
        plane.SetOrigin(*ORIGIN)
        plane.SetNormal(*NORMAL)
        f = vtk.vtkCutter()
        f.SetCutFunction(plane)
        f.SetValue(0, 0.0)
    else:
        f = vtk.vtkContourFilter() if kind == "isovalue" else vtk.vtkContour3DLinearGrid()
        f.SetInputArrayToProcess(0, 0, 0, vtk.vtkDataObject.FIELD_ASSOCIATION_POINTS, "u")
        f.SetValue(0, ISOVALUE)
    f.SetInputData(g)
    return f


def area_and_distinct_points(out):
    """The summed area of the output's triangles, the number of those of positive area (the
    filters add flat ones where the isovalue runs through vertices) and the number of its
    points that differ by more than 1e-9, as build/vm_phases counts the toolkit's."""
    pts = numpy_support.vtk_to_numpy(out.GetPoints().GetData()).astype(float) if out.GetNumberOfPoints() else np.zeros((0, 3))
    polys = out.GetPolys()
    offsets = numpy_support.vtk_to_numpy(polys.GetOffsetsArray())
    if out.GetNumberOfCells() != out.GetNumberOfPolys() or np.any(np.diff(offsets) != 3):
        raise SystemExit("vtk_reference: the cut is not made of triangles alone")
    tri = numpy_support.vtk_to_numpy(polys.GetConnectivityArray()).reshape(-1, 3)
    areas = 0.5 * np.linalg.norm(np.cross(pts[tri[:, 1]] - pts[tri[:, 0]], pts[tri[:, 2]] - pts[tri[:, 0]]), axis=1)
    distinct = len(np.unique(np.round(pts * 1e9).astype(np.int64), axis=0))
    return float(areas.sum()), int((areas > 1e-14).sum()), distinct


def check(kind, out):
    """The largest distance of the output points to the cut, and the triangle count."""
    pts = numpy_support.vtk_to_numpy(out.GetPoints().GetData()) if out.GetNumberOfPoints() else np.zeros((0, 3))
    if kind == "planar":
        nrm = np.array(NORMAL) / np.linalg.norm(NORMAL)
        dev = np.abs((pts - np.array(ORIGIN)) @ nrm).max(initial=0.0)
        ok = dev < 1e-6
    else:
        # Points on edges of the P1 interpolant: the exact field differs by at most a
        # quarter of the squared edge length (3 h^2 on a cell diagonal).
        dev = np.abs(radius_field(pts) - ISOVALUE).max(initial=0.0)
        ok = dev <= 0.75 / N ** 2 + 1e-12
    tris = out.GetNumberOfCells()
    if not ok or tris == 0:
        raise SystemExit(f"vtk_reference: wrong {kind} cut: {tris} triangles, deviation {dev:g}")
    return tris, dev


def time_cut(kind, warm, pts, tets):
    g = unstructured_grid(pts, tets)
    if kind != "planar":
        u = numpy_support.numpy_to_vtk(radius_field(pts), deep=True)
        u.SetName("u")
        g.GetPointData().SetScalars(u)
    f = cut_filter(kind, g)
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    t = time.perf_counter()
    f.Update()
    first = time.perf_counter() - t
    pages = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    out = f.GetOutput()
    tris, dev = check(kind, out)
    area, flat_free, distinct = area_and_distinct_points(out)
    times = []
    for _ in range(warm):
        f.Modified()
        t = time.perf_counter()
        f.Update()
        times.append(time.perf_counter() - t)
    return {"kind": kind, "first_ms": 1e3 * first, "first_pages": pages, "warm_ms": 1e3 * statistics.median(times) if times else None,
            "triangles": tris, "triangles_not_flat": flat_free, "points": out.GetNumberOfPoints(),
            "distinct_points": distinct, "area": area,
            "max_deviation": dev,
            "filter": f.GetClassName(), "cells": g.GetNumberOfCells()}


def tet_grid(n):
    """Kuhn's six tetrahedra per cube of an n^3 grid of the unit cube, for the writers."""
    h = 1.0 / n
    i, j, k = np.meshgrid(np.arange(n + 1), np.arange(n + 1), np.arange(n + 1), indexing="ij")
    pts = np.stack([i.ravel(order="F"), j.ravel(order="F"), k.ravel(order="F")], axis=1) * h
    idx = lambda a, b, c: a + (n + 1) * (b + (n + 1) * c)
    ci, cj, ck = (a.ravel(order="F") for a in np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij"))
    tets = []
    for p in [(0, 1, 2), (0, 2, 1), (1, 0, 2), (1, 2, 0), (2, 0, 1), (2, 1, 0)]:
        c = [ci.copy(), cj.copy(), ck.copy()]
        ids = [idx(*c)]
        for a in p:
            c[a] = c[a] + 1
            ids.append(idx(*c))
        tets.append(np.stack(ids, axis=1))
    return unstructured_grid(pts, np.stack(tets, axis=1).reshape(-1, 4))


def tri_grid(n):
    h = 1.0 / n
    j, i = np.meshgrid(np.arange(n + 1), np.arange(n + 1), indexing="ij")
    pts = np.stack([i.ravel() * h, j.ravel() * h, np.zeros(i.size)], axis=1)
    jj, ii = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    a = (ii + (n + 1) * jj).ravel()
    tris = np.stack([np.stack([a, a + 1, a + n + 1], axis=1), np.stack([a + 1, a + n + 2, a + n + 1], axis=1)],
                    axis=1).reshape(-1, 3)
    g = vtk.vtkUnstructuredGrid()
    p = vtk.vtkPoints()
    p.SetData(numpy_support.numpy_to_vtk(pts, deep=True))
    g.SetPoints(p)
    cells = vtk.vtkCellArray()
    cells.SetData(numpy_support.numpy_to_vtkIdTypeArray(np.arange(0, tris.size + 1, 3, dtype=np.int64), deep=True),
                  numpy_support.numpy_to_vtkIdTypeArray(np.ascontiguousarray(tris.ravel()), deep=True))
    g.SetCells(vtk.VTK_TRIANGLE, cells)
    return g


def add_fields(g, tensor):
    pts = numpy_support.vtk_to_numpy(g.GetPoints().GetData())
    n = len(pts)
    arrays = [("scalar", radius_field(pts).astype(np.float32))]
    if tensor:
        arrays += [("vector", np.full((n, 3), 1.5, np.float32)), ("tensor", np.full((n, 9), 2.5, np.float32))]
    for name, a in arrays:
        v = numpy_support.numpy_to_vtk(a, deep=True)
        v.SetName(name)
        g.GetPointData().AddArray(v)


def write(g, name, ascii):
    w = vtk.vtkUnstructuredGridWriter()
    w.SetInputData(g)
    fname = f"vtk_reference_{os.getpid()}.vtk"
    w.SetFileName(fname)
    if ascii:
        w.SetFileTypeToASCII()
    else:
        w.SetFileTypeToBinary()
    t = time.perf_counter()
    w.Write()
    dt = time.perf_counter() - t
    size = os.path.getsize(fname)
    os.remove(fname)
    print(f"vtkUnstructuredGridWriter {name} {'ascii' if ascii else 'binary'}: {1e3 * dt:.1f} ms, "
          f"{size / dt / 1e6:.1f} MB/s")


def main(argv):
    vtk.vtkSMPTools.Initialize(1)
    if len(argv) == 3 and argv[0] == "mesh":
        pts, tets = toolkit_tetrahedra(int(argv[1]))
        np.savez(argv[2], pts=pts, tets=tets)
        return
    warm_heap = "--warm-heap" in argv
    argv = [a for a in argv if a != "--warm-heap"]
    if len(argv) in (2, 3) and argv[0] == "cut" and argv[1] in KINDS:
        warm = int(argv[2]) if len(argv) > 2 else 5
        pts, tets = toolkit_tetrahedra(N) if warm_heap else mesh_from_child(N)
        r = time_cut(argv[1], warm, pts, tets)
        r["heap"] = "warm" if warm_heap else "fresh"
        print(json.dumps(r))
        return
    if argv:
        raise SystemExit(__doc__)
    pts, tets = mesh_from_child(N)
    for kind in KINDS:
        r = time_cut(kind, 5, pts, tets)
        print(f"{r['filter']} {kind} {N}^3x6: first {r['first_ms']:.1f} ms, warm {r['warm_ms']:.1f} ms, "
              f"{r['triangles']} triangles, {r['points']} points")
    g2 = tri_grid(999)
    add_fields(g2, False)
    g3 = tet_grid(99)
    add_fields(g3, True)
    for ascii in (False, True):
        write(g2, "2-D 10^6 points", ascii)
        write(g3, "3-D 10^6 points", ascii)


main(sys.argv[1:])
