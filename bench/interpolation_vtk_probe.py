#!/usr/bin/python3
"""Reference for velmor_interpolation_bench: VTK's vtkProbeFilter on the same grids.

The source is the unit square cut into 224 x 224 cells of two triangles each (about
10^5 triangles) carrying the P1 field sin(3x) + y^2 at its points; the target is the
230 x 230 grid of [0, 1.025]^2 (about 5% of its points outside the source). The probe
gives every target point the interpolated source value (0 outside), which is the work
of interpolate_with_size_check in mode 0. Run with Debian's /usr/bin/python3.
"""
import math
import time

import vtk


def triangle_grid(n, scale):
    pts = vtk.vtkPoints()
    for j in range(n + 1):
        for i in range(n + 1):
            pts.InsertNextPoint(scale * i / n, scale * j / n, 0.0)
    grid = vtk.vtkUnstructuredGrid()
    grid.SetPoints(pts)
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            b, c, d = a + 1, a + n + 1, a + n + 2
            for tri in ((a, b, c), (b, d, c)):
                ids = vtk.vtkIdList()
                for k in tri:
                    ids.InsertNextId(k)
                grid.InsertNextCell(vtk.VTK_TRIANGLE, ids)
    return grid


def main():
    source = triangle_grid(224, 1.0)
    values = vtk.vtkDoubleArray()
    values.SetName("u")
    for k in range(source.GetNumberOfPoints()):
        x, y, _ = source.GetPoint(k)
        values.InsertNextValue(math.sin(3 * x) + y * y)
    source.GetPointData().SetScalars(values)
    target = triangle_grid(230, 1.025)

    best = float("inf")
    for _ in range(5):
        probe = vtk.vtkProbeFilter()
        probe.SetSourceData(source)
        probe.SetInputData(target)
        # The tolerance of the locator of interpolate_with_size_check, not one scaled
        # to the cells.
        probe.SetComputeTolerance(False)
        probe.SetTolerance(1e-10)
        start = time.perf_counter()
        probe.Update()
        best = min(best, time.perf_counter() - start)
    out = probe.GetOutput()
    valid = out.GetPointData().GetArray("vtkValidPointMask")
    missed = sum(1 for k in range(out.GetNumberOfPoints()) if valid.GetTuple1(k) == 0)
    print("vtkProbeFilter: %d source triangles, %d target points, %d outside, best of 5: %.1f ms"
          % (source.GetNumberOfCells(), out.GetNumberOfPoints(), missed, 1000 * best))


if __name__ == "__main__":
    main()
