// Unit square in triangles: physical surface 1 is the domain, line 2 the bottom side
// y = 0, line 3 the three other sides.
h = 0.5;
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
Physical Surface(1) = {1};
Physical Curve(2) = {1};
Physical Curve(3) = {2, 3, 4};
Physical Point(7) = {1};
