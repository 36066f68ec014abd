// The unit cube, its tetrahedra of edges about 0.127: the level-set tests cut two small
// crossing spheres on them, in two orders of the tetrahedra and their vertices.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
MeshSize{ PointsOf{ Volume{1}; } } = 0.126741296444923;
