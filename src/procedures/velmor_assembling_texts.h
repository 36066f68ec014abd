// The programs of the predefined assembly procedures, in the assembly language. They are
// the procedures' whole numerical content: #n, $n, M$n and V$n refer to the spaces, data
// and outputs in the order each procedure registers them (velmor_assembling.h).
#ifndef VELMOR_ASSEMBLING_TEXTS_H
#define VELMOR_ASSEMBLING_TEXTS_H

namespace velmor {
namespace asm_text {

// Mass matrices.
constexpr const char *mass = "M(#1,#1)+=sym(comp(Base(#1).Base(#1)))";
// The repeated i sums over the components of both vector bases; the two bare colons stay free and
// become the row and the column of the matrix.
constexpr const char *mass_vector = "M(#1,#1)+=sym(comp(vBase(#1).vBase(#1))(:,i,:,i));";
// Contracting Base(#2) with F interpolates the coefficient inside the integral, so F needs one
// value per degree of freedom of #2.
constexpr const char *mass_coeff = "F=data(#2);M(#1,#1)+=sym(comp(Base(#1).Base(#1).Base(#2))(:,:,i).F(i))";
constexpr const char *mass_coeff_vector =
    "F=data(#2);M(#1,#1)+=sym(comp(vBase(#1).vBase(#1).Base(#2))(:,i,:,i,j).F(j));";
// No sym here: rows come from #1 and columns from #2, so the matrix is in general rectangular.
constexpr const char *mass_two_fems = "M(#1,#2)+=comp(Base(#1).Base(#2))";
constexpr const char *mass_two_fems_vector = "M(#1,#2)+=comp(vBase(#1).vBase(#2))(:,i,:,i);";

// Laplacians.
constexpr const char *laplacian =
    "a=data$1(#2); M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).a(j))";
// vGrad is indexed by degree of freedom, component k, then derivative i. Both k and i are summed,
// so each component is paired only with itself.
constexpr const char *vector_laplacian =
    "a=data$1(#2); M$1(#1,#1)+=sym(comp(vGrad(#1).vGrad(#1).Base(#2))(:,k,i,:,k,i,j).a(j))";
constexpr const char *laplacian_unit = "M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))";
constexpr const char *vector_laplacian_unit = "M$1(#1,#1)+=sym(comp(vGrad(#1).vGrad(#1))(:,k,i,:,k,i))";

// Generic elliptic operators: a matrix coefficient (scalar or vector space) or a tensor
// coefficient, given on a data space or constant.
constexpr const char *elliptic_matrix =
    "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,j,k).a(j,i,k)";
// The row gradient takes the second index of a and the column gradient the first: a(1,2)
// multiplies derivative 2 of the row function and derivative 1 of the column function. The order
// matters for a nonsymmetric a, which is also why sym is absent.
constexpr const char *elliptic_matrix_const =
    "a=data$1(mdim(#1),mdim(#1));M$1(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,j).a(j,i)";
constexpr const char *elliptic_matrix_vector =
    "a=data$1(mdim(#1),mdim(#1),#2);M$1(#1,#1)+=comp(vGrad(#1).vGrad(#1).Base(#2))(:,l,i,:,l,j,k).a(j,i,k)";
// l is the component shared by both gradients, so the same matrix a acts on each component and no
// two components are coupled.
constexpr const char *elliptic_matrix_vector_const =
    "a=data$1(mdim(#1),mdim(#1));M$1(#1,#1)+=comp(vGrad(#1).vGrad(#1))(:,l,i,:,l,j).a(j,i)";
constexpr const char *elliptic_tensor =
    "a=data$1(qdim(#1),mdim(#1),qdim(#1),mdim(#1),#2);t=comp(vGrad(#1).vGrad(#1).Base(#2));M(#1,#1)+= "
    "t(:,i,j,:,k,l,p).a(i,j,k,l,p)";
// The pair (i,j) is component and derivative of the row function, (k,l) that of the column
// function. Without sym, the tensor need not satisfy a(i,j,k,l) = a(k,l,i,j).
constexpr const char *elliptic_tensor_const =
    "a=data$1(qdim(#1),mdim(#1),qdim(#1),mdim(#1));t=comp(vGrad(#1).vGrad(#1));M(#1,#1)+= t(:,i,j,:,k,l).a(i,j,k,l)";

// Linear elasticity, incompressibility, Stokes.
constexpr const char *linear_elasticity =
    "lambda=data$1(#2); mu=data$2(#2);t=comp(vGrad(#1).vGrad(#1).Base(#2));M(#1,#1)+= sym(t(:,i,j,:,i,j,k).mu(k)+ "
    "t(:,j,i,:,i,j,k).mu(k)+ t(:,i,i,:,j,j,k).lambda(k))";
// The mu terms add grad u : grad v and its transposed partner, which together make 2 mu e(u):e(v)
// with e the symmetric gradient; the last term is lambda div u div v. The literal index 1 reads
// data of length one.
constexpr const char *linear_elasticity_const =
    "lambda=data$1(1); mu=data$2(1);t=comp(vGrad(#1).vGrad(#1));M(#1,#1)+= sym(t(:,i,j,:,i,j).mu(1)+ "
    "t(:,j,i,:,i,j).mu(1)+ t(:,i,i,:,j,j).lambda(1))";
// Rows are the scalar space #1 and columns the vector space #2, with a minus sign. The divergence
// block in stokes has the opposite sign and the transposed layout, so the two are not
// interchangeable.
constexpr const char *linear_incompressibility = "M$1(#1,#2)+=-comp(Base(#1).vGrad(#2))(:,:,i,i);";
// The four index permutations over 4 build the product of two symmetric gradients, so the form is
// visc e(u):e(v) without the factor 2 of linear_elasticity. For two gradients whose sole entry is
// 1 at (1,2), this gives 0.5 visc, where the mu terms there give mu.
constexpr const char *stokes =
    "visc=data$1(#3); t=comp(vGrad(#1).vGrad(#1).Base(#3));e=(t{:,2,3,:,5,6,:}+t{:,3,2,:,5,6,:}  "
    "+t{:,2,3,:,6,5,:}+t{:,3,2,:,6,5,:})/4;M$1(#1,#1)+=sym(e(:,i,j,:,i,j,k).visc(k));M$2(#1,#2)+=comp(vGrad(#1)."
    "Base(#2))(:,i,i,:);";

// Helmholtz.
constexpr const char *helmholtz = "K=data$1(#2);m = comp(Base(#1).Base(#1).Base(#2)); "
                                  "M$1(#1,#1)+=sym(m(:,:,i).K(i) - comp(Grad(#1).Grad(#1))(:,i,:,i));";
// M$1 receives the real part and M$2 the imaginary part. The gradient term has a real unit
// coefficient, so it enters M$1 only.
constexpr const char *helmholtz_complex =
    "Kr=data$1(#2); Ki=data$2(#2);m = comp(Base(#1).Base(#1).Base(#2)); M$1(#1,#1)+=sym(m(:,:,i).Kr(i) - "
    "comp(Grad(#1).Grad(#1))(:,i,:,i));M$2(#1,#1)+=sym(m(:,:,i).Ki(i));";
// Index j occurs only on K, which has length one, so the implied sum is the single product with
// K(1).
constexpr const char *helmholtz_const =
    "K=data(1);m = comp(Base(#1).Base(#1)); M$1(#1,#1)+=sym(m(:,:).K(j) - comp(Grad(#1).Grad(#1))(:,i,:,i));";
constexpr const char *helmholtz_complex_const =
    "Kr=data$1(1); Ki=data$2(1);m = comp(Base(#1).Base(#1)); M$1(#1,#1)+=sym(m(:,:).Kr(j) - "
    "comp(Grad(#1).Grad(#1))(:,i,:,i));M$2(#1,#1)+=sym(m(:,:).Ki(j));";

// Source terms.
constexpr const char *source = "F=data(#2); V(#1)+=comp(Base(#1).Base(#2))(:,j).F(j);";
// F is stored with the component i first and the degree of freedom j of the scalar space #2
// second.
constexpr const char *source_components = "F=data(qdim(#1),#2);V(#1)+=comp(vBase(#1).Base(#2))(:,i,j).F(i,j);";
// Here #2 is itself a vector space: F has one value per degree of freedom, and the components i
// are matched between the two bases.
constexpr const char *source_field = "F=data(#2);V(#1)+=comp(vBase(#1).vBase(#2))(:,i,j,i).F(j);";
constexpr const char *source_const = "F=data(1); V(#1)+=comp(Base(#1))(:).F(i);";
constexpr const char *source_const_vector = "F=data(qdim(#1)); V(#1)+=comp(vBase(#1))(:,i).F(i);";
constexpr const char *normal_source =
    "F=data(mdim(#1),#2);V(#1)+=comp(Base(#1).Base(#2).Normal())(:,j,k).F(k,j);";
// F(i,k,j) has component i, normal direction k and data degree of freedom j. The product is
// ordered differently, with j before k, so the index lists must not be aligned by position.
constexpr const char *normal_source_components =
    "F=data(qdim(#1),mdim(#1),#2);V(#1)+=comp(vBase(#1).Base(#2).Normal())(:,i,j,k).F(i,k,j);";
// For each direction k, F holds one field on the vector space #2; contracting k with the normal
// leaves a vector that is tested component by component.
constexpr const char *normal_source_field =
    "F=data(mdim(#1),#2);V(#1)+=comp(vBase(#1).vBase(#2).Normal())(:,i,j,i,k).F(k,j);";
constexpr const char *normal_source_const = "F=data(mdim(#1));V(#1)+=comp(Base(#1).Normal())(:,k).F(k);";
constexpr const char *normal_source_const_vector =
    "F=data(qdim(#1),mdim(#1));V(#1)+=comp(vBase(#1).Normal())(:,i,j).F(i,j);";

// Q u terms.
constexpr const char *qu = "Q=data$1(#2);M(#1,#1)+=comp(Base(#1).Base(#1).Base(#2))(:,:,k).Q(k);";
// Same contraction as qu_general, but sym requires Q(i,j,k) = Q(j,i,k); a nonsymmetric Q belongs
// in the general form.
constexpr const char *qu_symmetric =
    "Q=data$1(qdim(#1),qdim(#1),#2);M(#1,#1)+=sym(comp(vBase(#1).vBase(#1).Base(#2))(:,i,:,j,k).Q(i,j,k));";
// The first index of Q goes with the row component and the second with the column component, the
// reverse of the a(j,i) convention of the elliptic matrices.
constexpr const char *qu_general =
    "Q=data$1(qdim(#1),qdim(#1),#2);M(#1,#1)+=comp(vBase(#1).vBase(#1).Base(#2))(:,i,:,j,k).Q(i,j,k);";
constexpr const char *qu_const = "Q=data$1(1);M(#1,#1)+=comp(Base(#1).Base(#1))(:,:).Q(i);";
constexpr const char *qu_const_symmetric =
    "Q=data$1(qdim(#1),qdim(#1));M(#1,#1)+=sym(comp(vBase(#1).vBase(#1))(:,i,:,j).Q(i,j));";
constexpr const char *qu_const_general =
    "Q=data$1(qdim(#1),qdim(#1));M(#1,#1)+=comp(vBase(#1).vBase(#1))(:,i,:,j).Q(i,j);";

// Dirichlet constraints on the normal component and on the normal derivative.
constexpr const char *normal_component_h = "M(#2,#1)+=comp(Base(#2).vBase(#1).Normal())(:,:,i,i);";
// i matches the components of the vector space #2 with the first index of the matrix-valued basis,
// and j contracts its second index with the normal.
constexpr const char *normal_component_h_vector = "M(#2,#1)+=comp(vBase(#2).mBase(#1).Normal())(:,i,:,i,j,j);";
// (u.n)(v.n) and r (v.n) on u's own space, for a field of the mesh's dimension.
constexpr const char *normal_component_uu = "M(#1,#1)+=comp(vBase(#1).Normal().vBase(#1).Normal())(:,i,i,:,j,j);";
constexpr const char *normal_component_r = "R=data(#2);V(#1)+=comp(vBase(#1).Normal().Base(#2))(:,i,i,k).R(k);";
constexpr const char *normal_component_r_const = "R=data(1);V(#1)+=comp(vBase(#1).Normal())(:,i,i).R(1);";
// Rows are on #1 and the differentiated space is #2, whereas normal_component_h has its rows on
// #2. Swapping the spaces would produce the transposed shape.
constexpr const char *normal_derivative_h = "M(#1,#2)+=comp(Base(#1).Grad(#2).Normal())(:,:,i,i)";
constexpr const char *normal_derivative_h_vector = "M(#1,#2)+=comp(vBase(#1).vGrad(#2).Normal())(:,i,:,i,j,j);";
// R holds the degrees of freedom of a function on #2, and its normal derivative is what gets
// tested against #1.
constexpr const char *normal_derivative_r_derived = "R=data(#2); V(#1)+=comp(Base(#1).Grad(#2).Normal())(:,i,j,j).R(i)";

// Fourth order.
constexpr const char *bilaplacian = "a=data$1(#2);M(#1,#1)+=sym(comp(Hess(#1).Hess(#1).Base(#2))(:,i,i,:,j,j,k).a(k))";
constexpr const char *bilaplacian_const = "a=data$1(1);M(#1,#1)+=sym(comp(Hess(#1).Hess(#1))(:,i,i,:,j,j).a(1))";
constexpr const char *bilaplacian_kl =
    "d=data$1(#2); n=data$2(#2);t=comp(Hess(#1).Hess(#1).Base(#2).Base(#2));M(#1,#1)+=sym(t(:,i,j,:,i,j,k,l).d(k)-t(:,"
    "i,j,:,i,j,k,l).d(k).n(l)+t(:,i,i,:,j,j,k,l).d(k).n(l))";
constexpr const char *bilaplacian_kl_const =
    "d=data$1(1); n=data$2(1);t=comp(Hess(#1).Hess(#1));M(#1,#1)+=sym(t(:,i,j,:,i,j).d(1)-t(:,i,j,:,i,j).d(1).n(1)+t(:,"
    "i,i,:,j,j).d(1).n(1))";
// Normal-derivative source terms, in the order in which the data layout is tried.
constexpr const char *normal_derivative_source[4] = {
    "F=data(#2);V(#1)+=comp(Grad(#1).Normal().Base(#2))(:,i,i,j).F(j);",
    "F=data(mdim(#1),mdim(#1),#2);V(#1)+=comp(Grad(#1).Normal().Normal().Normal().Base(#2))(:,i,i,k,l,j).F(k,l,j);",
    "F=data(qdim(#1),#2);V(#1)+=comp(vGrad(#1).Normal().Base(#2))(:,i,k,k,j).F(i,j);",
    "F=data(qdim(#1),mdim(#1),mdim(#1),#2);V(#1)+=comp(vGrad(#1).Normal().Normal().Normal().Base(#2))(:,i,k,k,l,m,j)."
    "F(i,l,m,j);"};
// Entries follow the same order as normal_derivative_source. With mdim 2 and qdim 2 the data
// lengths are 1, 4, 2 and 8. Lengths can coincide: qdim 4 with mdim 2 gives 4 for both the second
// and third entries, so the order is significant. In the matrix layouts, the first normal closes
// the gradient and the other two reduce F to its normal-normal part.
constexpr const char *normal_derivative_source_const[4] = {
    "F=data(1);V(#1)+=comp(Grad(#1).Normal())(:,i,i).F(1);",
    "F=data(mdim(#1),mdim(#1));V(#1)+=comp(Grad(#1).Normal().Normal().Normal())(:,i,i,l,j).F(l,j);",
    "F=data(qdim(#1));V(#1)+=comp(vGrad(#1).Normal())(:,i,k,k).F(i);",
    "F=data(qdim(#1),mdim(#1),mdim(#1));V(#1)+=comp(vGrad(#1).Normal().Normal().Normal())(:,i,k,k,l,m).F(i,l,m);"};
// The last two terms cancel the normal part of grad v, leaving minus the tangential gradient
// against MM.n. With normal (1,0), -(v1 MM(1,1) + v2 MM(2,1)) + v1 MM(1,1) leaves -v2 MM(2,1),
// where v1 and v2 are the derivatives of v. Changing one sign breaks this cancellation.
constexpr const char *kl_neumann =
    "MM=data$1(mdim(#1),mdim(#1),#2);divM=data$2(mdim(#1),#2);V(#1)+=comp(Base(#1).Normal().Base(#2))(:,i,j).divM(i,j)"
    ";V(#1)+=comp(Grad(#1).Normal().Base(#2))(:,i,j,k).MM(i,j,k)*(-1);V(#1)+=comp(Grad(#1).Normal().Normal().Normal()."
    "Base(#2))(:,i,i,j,k,l).MM(j,k,l);";
constexpr const char *kl_neumann_const =
    "MM=data$1(mdim(#1),mdim(#1));divM=data$2(mdim(#1));V(#1)+=comp(Base(#1).Normal())(:,i).divM(i);V(#1)+=comp(Grad("
    "#1).Normal())(:,i,j).MM(i,j)*(-1);V(#1)+=comp(Grad(#1).Normal().Normal().Normal())(:,i,i,j,k).MM(j,k);";

// Linearized plates.
constexpr const char *normal_cross = "t=comp(vBase(#1).Normal());V(#1)+= t(:,2,1) - t(:,1,2);";
constexpr const char *plate_coupling_grad = "t1=comp(Grad(#1).vBase(#2));M$1(#1,#2)+=t1(:,i,:,i);";
// Computes d2(p) q1 - d1(p) q2 for p in #1 and q in #2. The literal indices 1 and 2 tie it to two
// dimensions.
constexpr const char *plate_coupling_curl = "t1=comp(Grad(#1).vBase(#2));M$1(#1,#2)+=t1(:,2,:,1)-t1(:,1,:,2);";
// NonLin(#2) acts as an elementwise matrix on the degrees of freedom of #2: k and l run over the
// plain basis, and the free index gives the transformed one. It is applied on both sides in M$4
// but only to the columns in M$2 and M$3.
constexpr const char *mixed_plate_projected =
    "mu=data$1(#3);t1=comp(Grad(#1).Grad(#1).Base(#3));M$1(#1,#1)+=sym(t1(:,i,:,i,j).mu(j));M$4(#2,#2)+=sym(comp("
    "NonLin(#2)(k,:).vBase(#2)(k,i).vBase(#2)(l,i).Base(#3)(:).NonLin(#2)(l,:))(:,j,:).mu(j));M$2(#1,#2)+=comp(Grad(#"
    "1)(:,i).vBase(#2)(l,i).Base(#3)(:).NonLin(#2)(l,:))(:,j,:).mu(j);M$3(#1,#2)+=comp(Grad(#1)(:,i).vBase(#2)(l,i)."
    "Base(#3)(:).NonLin(#2)(l,:))(:,j,:).mu(j);";
// Same four outputs with the basis of #2 used directly. M$2 and M$3 receive the same values, both
// with rows on #1, so a (#2,#1) block has to be obtained by transposing.
constexpr const char *mixed_plate_plain =
    "mu=data$1(#3);t1=comp(Grad(#1).Grad(#1).Base(#3));M$1(#1,#1)+=sym(t1(:,i,:,i,j).mu(j));t2=comp(vBase(#2).vBase(#"
    "2).Base(#3));M$4(#2,#2)+=sym(t2(:,i,:,i,j).mu(j));t3=comp(Grad(#1).vBase(#2).Base(#3));M$2(#1,#2)+=t3(:,i,:,i,j)."
    "mu(j);M$3(#1,#2)+=t3(:,i,:,i,j).mu(j);";

// Nonlinear terms.
constexpr const char *nonlinear_elasticity_tangent_data =
    "M(#1,#1)+=sym(comp(NonLin$1(#1,#2)(i,j,k,l).vGrad(#1)(:,i,j).vGrad(#1)(:,k,l)))";
// (i,j) of the fourth order term goes with the row gradient and (k,l) with the column gradient;
// sym relies on the term being unchanged when these pairs are exchanged.
constexpr const char *nonlinear_elasticity_tangent =
    "M(#1,#1)+=sym(comp(NonLin$1(#1)(i,j,k,l).vGrad(#1)(:,i,j).vGrad(#1)(:,k,l)))";
constexpr const char *nonlinear_elasticity_rhs_data = "t=comp(NonLin(#1,#2).vGrad(#1)); V(#1) += t(i,j,:,i,j)";
constexpr const char *nonlinear_elasticity_rhs = "t=comp(NonLin(#1).vGrad(#1)); V(#1) += t(i,j,:,i,j)";
// M$2 is the coupling block between #1 and #2. M$1 gets the part weighted by P: w1 crosses the
// indices of the two gradients through NonLin$2, while w2 is a product of two full contractions.
constexpr const char *nonlinear_incomp_tangent =
    "P=data(#2);t=comp(NonLin$1(#1).vGrad(#1).Base(#2));M$2(#1,#2)+= t(i,j,:,i,j,:);w1=comp(vGrad(#1)(:,j,k).NonLin$2(#"
    "1)(j,i).vGrad(#1)(:,m,i).NonLin$2(#1)(m,k).Base(#2)(p).P(p));w2=comp(vGrad(#1)(:,j,i).NonLin$2(#1)(j,i).vGrad(#1)("
    ":,m,l).NonLin$2(#1)(m,l).Base(#2)(p).P(p));M$1(#1,#1)+= w1-w2";
// NonLin$2 is read as a single value here, through w(1,:), but as a matrix in the tangent, so the
// two programs need different second terms.
constexpr const char *nonlinear_incomp_rhs =
    "P=data(#2); t=comp(NonLin$1(#1).vGrad(#1).Base(#2));V$1(#1) += t(i,j,:,i,j,k).P(k);w=comp(NonLin$2(#1).Base(#2)); "
    "V$2(#2) += w(1,:)";
// The first contraction ties the second gradient to (i,j) of NonLin, leaving k,l free. These then
// meet mu times the row gradient plus its transpose, and lambda times its divergence.
constexpr const char *elastoplasticity_tangent =
    "lambda=data$1(#2); mu=data$2(#2);t=comp(NonLin(#1,#2).vGrad(#1).vGrad(#1).Base(#2))(i,j,:,:,:,:,:,:,i,j,:);"
    "M(#1,#1)"
    "+=  sym(t(k,l,:,l,k,:,m).mu(m)+t(k,l,:,k,l,:,m).mu(m)+t(k,k,:,l,l,:,m).lambda(m))";
// The convection (u.grad u).v with the skew-symmetric correction (div u)(u.v)/2, and its
// exact derivative: rows are the test functions v, columns the increments w.
constexpr const char *navier_stokes_tangent =
    "u=data(#1);t=comp(vGrad(#1).vBase(#1).vBase(#1));M(#1, #1) += u(i).t(i,k,j,:,k,:,j);"
    "M(#1, #1) += u(i).t(i,j,j,:,k,:,k)/2;s=comp(vBase(#1).vGrad(#1).vBase(#1));"
    "M(#1, #1) += u(i).s(:,k,:,k,l,i,l);M(#1, #1) += u(i).s(:,k,:,j,j,i,k)/2;";
// Index l contracts the transporting field with the derivative, and the second term adds half the
// divergence times u.v. The result is quadratic in u, so navier_stokes_tangent applied to u gives
// twice this vector, a handy consistency check when editing either text.
constexpr const char *navier_stokes_rhs =
    "u=data(#1);t=comp(vBase(#1).vGrad(#1).vBase(#1));V(#1) += u(i).u(j).t(i,l,j,k,l,:,k);V(#1) += "
    "u(i).u(j).t(i,k,j,l,l,:,k)/2;";
constexpr const char *basic_nonlinear_tangent = "M(#1,#1)+=sym(comp(NonLin(#1).Base(#1).Base(#1))(i,:,:))";
constexpr const char *basic_nonlinear_rhs = "V(#1)+=comp(NonLin(#1).Base(#1))(i,:)";
constexpr const char *contact_uzawa_projection = "V(#2)+=comp(NonLin$1(#1,#1,#2,#3).Base(#2))(i,:); ";
// i matches each component of the nonlinear term with the same component of the vector basis of
// #2, where contact_uzawa_projection has a scalar basis.
constexpr const char *friction_uzawa_projection = "V(#2)+=comp(NonLin$1(#1,#1,#2,#3).vBase(#2))(i,:,i); ";
constexpr const char *friction_uzawa_projection_coeff = "V(#2)+=comp(NonLin$1(#1,#1,#2,#3,#4).vBase(#2))(i,:,i); ";
// Unlike the projections above, the result is tested on #1, the space that is also passed twice to
// the nonlinear term.
constexpr const char *level_set_normal_source = "V(#1)+=comp(NonLin$1(#1,#1,#2,#3).vBase(#1))(i,:,i); ";

} // namespace asm_text
} // namespace velmor

#endif
