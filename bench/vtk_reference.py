"""Reference timings with VTK's own classes on the grids of velmor_slice_bench.

Run with Debian's /usr/bin/python3 (which sees python3-vtk9). Prints one line per
case: the planar and isovalue cuts of the 40^3 x 6 tetrahedral grid (vtkCutter), and
vtkUnstructuredGridWriter writing the 1000 x 1000 triangle grid and the 100^3
tetrahedral grid with scalar, vector and 3x3 tensor point data, ASCII and binary.
"""
import os
import time

import vtk


def tet_grid(n):
    pts = vtk.vtkPoints()
    h = 1.0 / n
    for k in range(n + 1):
        for j in range(n + 1):
            for i in range(n + 1):
                pts.InsertNextPoint(i * h, j * h, k * h)
    g = vtk.vtkUnstructuredGrid()
    g.SetPoints(pts)

    def idx(i, j, k):
        return i + (n + 1) * (j + (n + 1) * k)

    # Kuhn's six tetrahedra per cube.
    perms = [(0, 1, 2), (0, 2, 1), (1, 0, 2), (1, 2, 0), (2, 0, 1), (2, 1, 0)]
    for k in range(n):
        for j in range(n):
            for i in range(n):
                for p in perms:
                    c = [i, j, k]
                    ids = [idx(*c)]
                    for a in p:
                        c[a] += 1
                        ids.append(idx(*c))
                    g.InsertNextCell(vtk.VTK_TETRA, 4, ids)
    return g


def tri_grid(n):
    pts = vtk.vtkPoints()
    h = 1.0 / n
    for j in range(n + 1):
        for i in range(n + 1):
            pts.InsertNextPoint(i * h, j * h, 0)
    g = vtk.vtkUnstructuredGrid()
    g.SetPoints(pts)
    for j in range(n):
        for i in range(n):
            a = i + (n + 1) * j
            g.InsertNextCell(vtk.VTK_TRIANGLE, 3, [a, a + 1, a + n + 1])
            g.InsertNextCell(vtk.VTK_TRIANGLE, 3, [a + 1, a + n + 2, a + n + 1])
    return g


def add_fields(g, tensor):
    n = g.GetNumberOfPoints()
    s = vtk.vtkFloatArray()
    s.SetName("scalar")
    for i in range(n):
        x, y, z = g.GetPoint(i)
        s.InsertNextValue((x - .5) ** 2 + (y - .5) ** 2 + (z - .5) ** 2)
    g.GetPointData().AddArray(s)
    if tensor:
        v = vtk.vtkFloatArray()
        v.SetName("vector")
        v.SetNumberOfComponents(3)
        t = vtk.vtkFloatArray()
        t.SetName("tensor")
        t.SetNumberOfComponents(9)
        for i in range(n):
            v.InsertNextTuple3(1.5, 1.5, 1.5)
            t.InsertNextTuple9(*([2.5] * 9))
        g.GetPointData().AddArray(v)
        g.GetPointData().AddArray(t)


def cut(g, func, name):
    c = vtk.vtkCutter()
    c.SetInputData(g)
    c.SetCutFunction(func)
    c.SetValue(0, 0.0)
    t = time.perf_counter()
    c.Update()
    print(f"vtkCutter {name}: {1e3 * (time.perf_counter() - t):.1f} ms, "
          f"{c.GetOutput().GetNumberOfPoints()} points")


def write(g, name, ascii):
    w = vtk.vtkUnstructuredGridWriter()
    w.SetInputData(g)
    w.SetFileName("vtk_reference.vtk")
    if ascii:
        w.SetFileTypeToASCII()
    else:
        w.SetFileTypeToBinary()
    t = time.perf_counter()
    w.Write()
    dt = time.perf_counter() - t
    size = os.path.getsize("vtk_reference.vtk")
    os.remove("vtk_reference.vtk")
    print(f"vtkUnstructuredGridWriter {name} {'ascii' if ascii else 'binary'}: {1e3 * dt:.1f} ms, "
          f"{size / dt / 1e6:.1f} MB/s")


def main():
    g40 = tet_grid(40)
    plane = vtk.vtkPlane()
    plane.SetOrigin(0.5, 0.41, 0.37)
    plane.SetNormal(1, 2, 3)
    cut(g40, plane, "planar 40^3x6")
    sphere = vtk.vtkSphere()
    sphere.SetCenter(0.5, 0.5, 0.5)
    sphere.SetRadius(0.1 ** 0.5)
    cut(g40, sphere, "isovalue (sphere) 40^3x6")
    g2 = tri_grid(999)
    add_fields(g2, False)
    g3 = tet_grid(99)
    add_fields(g3, True)
    for ascii in (False, True):
        write(g2, "2-D 10^6 points", ascii)
        write(g3, "3-D 10^6 points", ascii)


main()
