// A box about a needle along x whose tips lie near x = -0.1 and x = 0.1: tetrahedra asked
// of edges 0.01 within 0.02 of the tips, growing away from them to 0.04. The level-set
// tests cut the needle on it at the edge a refusal advised.
SetFactory("OpenCASCADE");
Box(1) = {-0.13, -0.045, -0.045, 0.26, 0.09, 0.09};
MeshSize{ PointsOf{ Volume{1}; } } = 0.04;
Field[1] = MathEval;
Field[1].F = "0.01 + 0.5*Max(0, Sqrt((Abs(x) - 0.1)^2 + y^2 + z^2) - 0.02)";
Field[2] = MathEval; Field[2].F = "0.04";
Field[3] = Min; Field[3].FieldsList = {1, 2};
Background Field = 3;
Mesh.MeshSizeExtendFromBoundary = 0; Mesh.MeshSizeFromPoints = 0; Mesh.MeshSizeFromCurvature = 0;
