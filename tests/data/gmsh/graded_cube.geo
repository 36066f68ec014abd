// The unit cube, its tetrahedra graded from edges of 0.16 to 0.054 at the corner (0, 0, 0):
// the level-set tests cut two crossing spheres on them.
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
MeshSize{ PointsOf{ Volume{1}; } } = 0.16147312738319516;
MeshSize{1} = 0.05382437579439839;
