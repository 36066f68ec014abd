"""Reads the VTK files listed in a manifest with VTK's own reader and checks them; each
file must also read the same through meshio, whose binary reader expects the line break
that ends each binary block.

Each manifest line: file points cells celltypes fields, where celltypes is a
comma list of the VTK codes present and fields a comma list of name:kind entries
(kind: f scalar 1 + x + 2y - z, v vector (x, -y, 2z), t tensor T[i][j] = (i+1)x + j,
q quality in (0, 1], c cell quality). A pair "same A B" asks that two files hold the
same points and arrays (binary against ASCII). Exits non-zero on the first mismatch.
"""
import sys

import meshio
import vtk


def rows(arr):
    # The tuples of a VTK array as lists (no numpy needed).
    if arr is None:
        return []
    return [list(arr.GetTuple(i)) for i in range(arr.GetNumberOfTuples())]


def maxdiff(a, b):
    return max((abs(u - w) for x, y in zip(a, b) for u, w in zip(x, y)), default=0.0)


def maxabs(a):
    return max((abs(u) for x in a for u in x), default=0.0)


def read(path):
    r = vtk.vtkUnstructuredGridReader()
    r.SetFileName(path)
    r.ReadAllScalarsOn()
    r.ReadAllVectorsOn()
    r.ReadAllTensorsOn()
    r.Update()
    if r.GetErrorCode() != 0:
        raise SystemExit(f"{path}: reader error {r.GetErrorCode()}")
    return r.GetOutput()


def fail(msg):
    print(msg)
    sys.exit(1)


def expected(kind, p, dim):
    x, y, z = p
    if kind == "f":
        return [1 + x + 2 * y - z]
    if kind == "v":
        return [x, -y, 2 * z]
    if kind == "t":
        t = [[0.0] * 3 for _ in range(3)]
        for i in range(dim):
            for j in range(dim):
                t[i][j] = (i + 1) * x + j
        return [t[i][j] for i in range(3) for j in range(3)]
    return None


def flat(values):
    return [[float(v) for v in (row.ravel() if hasattr(row, "ravel") else [row])] for row in values]


def check_meshio(path, g):
    # meshio has no pixels (8) nor voxels (11).
    if any(g.GetCellType(i) in (8, 11) for i in range(g.GetNumberOfCells())):
        return
    m = meshio.read(path, file_format="vtk")
    if len(m.points) != g.GetNumberOfPoints():
        fail(f"{path}: meshio reads {len(m.points)} points, VTK {g.GetNumberOfPoints()}")
    cells = sum(len(block.data) for block in m.cells)
    if cells != g.GetNumberOfCells():
        fail(f"{path}: meshio reads {cells} cells, VTK {g.GetNumberOfCells()}")
    if g.GetNumberOfPoints() and maxdiff(flat(m.points), rows(g.GetPoints().GetData())) > 1e-6:
        fail(f"{path}: meshio reads other points")
    pd = g.GetPointData()
    for k in range(pd.GetNumberOfArrays()):
        name = pd.GetArrayName(k)
        if name not in m.point_data:
            fail(f"{path}: meshio finds no point array {name}")
        if maxdiff(flat(m.point_data[name]), rows(pd.GetArray(k))) > 1e-6:
            fail(f"{path}: meshio reads array {name} differently")


def check(path, npts, ncells, types, fields, dim):
    g = read(path)
    check_meshio(path, g)
    if g.GetNumberOfPoints() != npts:
        fail(f"{path}: {g.GetNumberOfPoints()} points, expected {npts}")
    if g.GetNumberOfCells() != ncells:
        fail(f"{path}: {g.GetNumberOfCells()} cells, expected {ncells}")
    got = sorted({g.GetCellType(i) for i in range(ncells)})
    if got != types:
        fail(f"{path}: cell types {got}, expected {types}")
    pts = rows(g.GetPoints().GetData()) if npts else []
    for name, kind in fields:
        data = g.GetCellData() if kind == "c" else g.GetPointData()
        arr = data.GetArray(name)
        if arr is None:
            fail(f"{path}: no array {name}")
        a = rows(arr)
        if kind in ("q", "c"):
            if not all(0 < r[0] <= 1 + 1e-6 for r in a):
                fail(f"{path}: {name} out of (0, 1]")
            continue
        for i in range(npts):
            e = expected(kind, pts[i], dim)
            row = a[i]
            for u, w in zip(row, e):
                if abs(u - w) > 1e-4 * (1 + abs(w)):
                    fail(f"{path}: {name} at point {i} {list(pts[i])}: {row} != {e}")


def same(a, b):
    ga, gb = read(a), read(b)
    if ga.GetNumberOfPoints() != gb.GetNumberOfPoints() or ga.GetNumberOfCells() != gb.GetNumberOfCells():
        fail(f"{a} and {b} differ in size")
    for i in range(ga.GetNumberOfCells()):
        if ga.GetCellType(i) != gb.GetCellType(i):
            fail(f"{a} and {b}: cell {i} differs")
        ia, ib = ga.GetCell(i).GetPointIds(), gb.GetCell(i).GetPointIds()
        if [ia.GetId(k) for k in range(ia.GetNumberOfIds())] != [ib.GetId(k) for k in range(ib.GetNumberOfIds())]:
            fail(f"{a} and {b}: cell {i} nodes differ")
    if ga.GetNumberOfPoints():
        pa = rows(ga.GetPoints().GetData())
        pb = rows(gb.GetPoints().GetData())
        if maxdiff(pa, pb) > 1e-5 * (1 + maxabs(pa)):
            fail(f"{a} and {b}: points differ")
    for da, db in ((ga.GetPointData(), gb.GetPointData()), (ga.GetCellData(), gb.GetCellData())):
        for k in range(da.GetNumberOfArrays()):
            x = rows(da.GetArray(k))
            y = rows(db.GetArray(da.GetArrayName(k)))
            if len(x) != len(y) or maxdiff(x, y) > 1e-5 * (1 + maxabs(x)):
                fail(f"{a} and {b}: array {da.GetArrayName(k)} differs")


def main():
    n = 0
    for line in open(sys.argv[1]):
        w = line.split()
        if not w:
            continue
        if w[0] == "same":
            same(w[1], w[2])
            continue
        path, npts, ncells, dim = w[0], int(w[1]), int(w[2]), int(w[3])
        types = sorted(int(t) for t in w[4].split(",")) if w[4] != "-" else []
        fields = [tuple(f.split(":")) for f in w[5].split(",")] if len(w) > 5 else []
        check(path, npts, ncells, types, fields, dim)
        n += 1
    print(f"{n} files read")


main()
