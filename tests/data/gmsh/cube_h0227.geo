// The unit cube, its tetrahedra of edges about 0.227: the level-set tests cut two crossing
// spheres of about that radius on them.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
MeshSize{ PointsOf{ Volume{1}; } } = 0.22745684516025969;
