// The unit cube, its tetrahedra of edges about 0.166: the level-set tests cut a sphere of
// radius 1.1 times that on them.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
MeshSize{ PointsOf{ Volume{1}; } } = 0.16610839887219447;
