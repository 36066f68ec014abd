// Unit cube in tetrahedra: volume 1, face z = 0 as surface 2, one edge as line 9
// (one dimension too low to be a face: ignored on import).
SetFactory("Built-in");
h = 0.6;
Point(1) = {0, 0, 0, h};
Point(2) = {1, 0, 0, h};
Point(3) = {1, 1, 0, h};
Point(4) = {0, 1, 0, h};
Line(1) = {1, 2};
Line(2) = {2, 3};
Line(3) = {3, 4};
Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
out[] = Extrude {0, 0, 1} { Surface{1}; };
Physical Volume(1) = {out[1]};
Physical Surface(2) = {1};
Physical Curve(9) = {1};
