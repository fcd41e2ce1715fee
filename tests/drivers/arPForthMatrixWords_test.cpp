// The vector and matrix words, each case a program on a fresh machine; the math library's own
// functions give the expected geometry.
#include <gtest/gtest.h>

#include "arMathUtilities.h"
#include "arPForth.h"
#include "pforth_test_support.h"

namespace {

// Copies the sixteen floats in storage order, which runs down the columns: for a matrix whose
// first row is 1 5 9 13 and first column 1 2 3 4, the copy begins 1 2 3 4. A matrix in the data
// space has the same order, so the result compares directly with watched cells.
std::vector<float> cells(const arMatrix4& m) {
  return std::vector<float>(m.v, m.v + 16);
}

// The rotation words take degrees and ar_rotationMatrix takes radians, so expected angles are
// converted here. The arithmetic runs in double and is narrowed once, at the end.
float radians(float degrees) {
  return float(degrees / 180. * 3.141592653589793);
}

// The closing space separates 16 from the word appended next. This is a plain pointer, so one side
// of a + must already be a std::string; adding it to a literal would not compile.
const char* const oneToSixteen = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 ";
// A scaled by 2 and translated rotation: T(1, 2, 3) R(x, 30) S(2).
const std::string scaledPose =
    "matrix r matrix s matrix t matrix x 30 xaxis r rotationMatrix 1 2 3 t translationMatrix "
    "2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1 s matrixStore t r s 3 x concatMatrices ";

// One row of the table: a program and the state it must leave. Stack, cells and output are
// compared after a failing run too, so a row with an error also pins down how far the word got.
struct MatrixCase {
  std::string text;
  // Bottom of the stack first. After a failure these are the values left behind: 1 2 3 0
  // vectorStore takes the address 0, rejects it and leaves 1 2 3.
  std::vector<float> stack;
  std::string error;  // "" for a run that succeeds
  std::string watch;  // word whose cells are checked afterwards
  // The length sets how many cells are read from the watched word's address, so a row without a
  // watched word leaves this empty.
  std::vector<float> cells;
  // The whole of standard output, including what a failing word printed first: printVector started
  // one cell into a vector prints two zeros, then stops at the end of the data space.
  std::string out;
  std::string log;  // a part of the log, "" for none
};

// Some rows name a source as the destination, such as a b a matrixMultiply or x x
// extractRotationMatrix. A matrix word must read its inputs in full before it writes, or later
// elements would be computed from results.
TEST(arPForthMatrixWords, Words) {
  // 1 to 16 in cell order, and the same values row by row.
  const arMatrix4 a(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16);
  const arMatrix4 b = a.transpose();
  // A quarter turn about z, which several rows reach by different routes: the axis number 2, the
  // axis 2.9 cut down to 2, the axis vector 0 0 2 whose length must not matter, and the turn that
  // takes x onto y.
  const arMatrix4 rotZ = ar_rotationMatrix('z', radians(90));
  // Leaves a and b equal to the matrices above and d all zero. As b is the transpose of a, swapped
  // operands show: the first element of a * b is 1 + 25 + 81 + 169 = 276, that of b * a is 1 + 4 +
  // 9 + 16 = 30.
  const std::string ab = std::string("matrix a matrix b matrix d ") + oneToSixteen +
                         "a matrixStore " + oneToSixteen + "b matrixStoreTranspose ";
  // Unit vectors x and y and a zero r. Rows that need another target overwrite y before use, with
  // -2 0 0 for the opposite direction or 0 0 0 for no direction at all.
  const std::string xy = "vector x vector y vector r 1 0 0 x vectorStore 0 1 0 y vectorStore ";
  const std::vector<float> identity = cells(arMatrix4());
  // What a newly declared matrix holds, so it shows that a failed word wrote nothing. It is also
  // the expected inverse of a singular matrix, made by clearing the first cell of the identity.
  const std::vector<float> zeros(16, 0.f);

  // Operands are checked as address ranges: v 2 + is the last cell of v, so a three-cell copy from
  // there runs past the end and leaves v as it was. Odd numeric input need not be an error:
  // normalizing a zero vector gives zeros, and transforming by an all-zero matrix gives NaN.
  const MatrixCase cases[] = {
      // Vectors.
      {"vector v 1 2 3 v vectorStore", {}, "", "v", {1, 2, 3}, "", ""},
      {"1 2 3 0 vectorStore", {1, 2, 3}, "invalid address.", "", {}, "", ""},
      {"vector v 2 3 v vectorStore", {}, "stack underflow.", "v", {0, 0, 0}, "", ""},
      {"vector v 3 0 4 v vectorStore v vectorMagnitude", {5}, "", "", {}, "", ""},
      {"vector v 3 0 4 v vectorStore v v vectorNormalize", {}, "", "v", {.6f, 0, .8f}, "", ""},
      {"vector v vector d 7 7 7 d vectorStore v d vectorNormalize", {}, "", "d", {0, 0, 0}, "", ""},
      {"vector a vector b 1 2 3 a vectorStore 10 20 30 b vectorStore a b b vectorAdd",
       {},
       "",
       "b",
       {11, 22, 33},
       "",
       ""},
      {"vector a vector b 1 2 3 a vectorStore 10 20 30 b vectorStore a b a vectorSubtract",
       {},
       "",
       "a",
       {-9, -18, -27},
       "",
       ""},
      {"vector a vector b 1 2 3 a vectorStore 2 a b vectorScale a b vectorCopy b a vectorCopy",
       {},
       "",
       "a",
       {1, 2, 3},
       "",
       ""},
      {"vector v 1 2 3 v vectorStore v 1 + vectorCopy",
       {},
       "stack underflow.",
       "v",
       {1, 2, 3},
       "",
       ""},
      {"vector v 1 2 3 v vectorStore v 2 + v vectorCopy",
       {},
       "invalid address.",
       "v",
       {1, 2, 3},
       "",
       ""},
      {"vector v 1 2.5 3 v vectorStore v printVector", {}, "", "", {}, "1 2.5 3 \n", ""},
      {"vector v v 1 + printVector", {}, "invalid address.", "", {}, "0 0 ", ""},
      // Transforms of points.
      {"matrix m vector o vector r 1 2 3 m translationMatrix m o r vectorTransform",
       {},
       "",
       "r",
       {1, 2, 3},
       "",
       ""},
      {"matrix m vector o vector r m o r vectorTransform", {}, "", "r", {NAN, NAN, NAN}, "", ""},
      {xy + "matrix m 90 zaxis m rotationMatrix m x r vectorTransform",
       {},
       "",
       "r",
       {0, 1, 0},
       "",
       ""},
      // Building and moving matrices.
      {"matrix m " + std::string(oneToSixteen) + "m matrixStore m printMatrix",
       {},
       "",
       "m",
       cells(a),
       "1 5 9 13\n2 6 10 14\n3 7 11 15\n4 8 12 16\n\n",
       ""},
      {"matrix m " + std::string(oneToSixteen) + "m matrixStoreTranspose m printMatrix",
       {},
       "",
       "m",
       cells(b),
       "1 2 3 4\n5 6 7 8\n9 10 11 12\n13 14 15 16\n\n",
       ""},
      {std::string(oneToSixteen) + "0 matrixStore",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       "invalid address.",
       "",
       {},
       "",
       ""},
      {"matrix m 1 2 3 m matrixStore", {}, "stack underflow.", "m", zeros, "", ""},
      {ab + "a matrixTranspose", {}, "", "a", cells(b), "", ""},
      {ab + "a d matrixCopy d identityMatrix a d matrixCopy", {}, "", "d", cells(a), "", ""},
      {"matrix m 1 2 3 m translationMatrix",
       {},
       "",
       "m",
       cells(ar_translationMatrix(1, 2, 3)),
       "",
       ""},
      {"matrix m vector v 1 2 3 v vectorStore v m translationMatrixV",
       {},
       "",
       "m",
       cells(ar_translationMatrix(1, 2, 3)),
       "",
       ""},
      {"matrix m 16 printMatrix", {}, "invalid address.", "", {}, "", ""},
      // Products.
      {ab + "a b d matrixMultiply", {}, "", "d", cells(a * b), "", ""},
      {ab + "a b a matrixMultiply", {}, "", "a", cells(a * b), "", ""},
      {ab + "a b 2 d concatMatrices", {}, "", "d", cells(a * b), "", ""},
      {ab + "b a b 3 d concatMatrices", {}, "", "d", cells(b * a * b), "", ""},
      {ab + "a 1 d concatMatrices", {}, "", "d", cells(a), "", ""},
      {"matrix d 5 0 d concatMatrices",
       {5},
       "concatMatrices # input matrices must be > 0.",
       "d",
       zeros,
       "",
       ""},
      {ab + "a 2 d concatMatrices", {}, "stack underflow.", "", {}, "", ""},
      // Rotations.
      {"matrix m 90 zaxis m rotationMatrix", {}, "", "m", cells(rotZ), "", ""},
      {"matrix m 90 2.9 m rotationMatrix", {}, "", "m", cells(rotZ), "", ""},
      {"matrix m 45 yaxis m rotationMatrix",
       {},
       "",
       "m",
       cells(ar_rotationMatrix('y', radians(45))),
       "",
       ""},
      {"matrix m 1 90 3 m rotationMatrix",
       {1},
       "illegal rotation axis, must be 0(x)-2(z).",
       "",
       {},
       "",
       ""},
      {"matrix m 90 -1 m rotationMatrix",
       {},
       "illegal rotation axis, must be 0(x)-2(z).",
       "",
       {},
       "",
       ""},
      {"matrix m vector v 0 0 2 v vectorStore 90 v m rotationMatrixV",
       {},
       "",
       "m",
       cells(rotZ),
       "",
       ""},
      {"matrix m vector v 90 v m rotationMatrixV",
       {},
       "",
       "m",
       cells(ar_rotationMatrix('x', radians(90))),
       "",
       ""},
      {xy + "matrix m x y m rotationMatrixVectorToVector", {}, "", "m", cells(rotZ), "", ""},
      {xy + "matrix m -2 0 0 y vectorStore x y m rotationMatrixVectorToVector",
       {},
       "",
       "m",
       cells(arMatrix4(-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1)),
       "",
       ""},
      {xy + "matrix m 0 0 0 y vectorStore x y m rotationMatrixVectorToVector",
       {},
       "",
       "m",
       identity,
       "",
       "ar_rotateVectorToVector: zero input."},
      // Taking transforms apart.
      {scaledPose + "x x extractRotationMatrix",
       {},
       "",
       "x",
       cells(ar_rotationMatrix('x', radians(30))),
       "",
       ""},
      {scaledPose + "vector v x v extractTranslation", {}, "", "v", {1, 2, 3}, "", ""},
      {scaledPose + "x x extractTranslationMatrix",
       {},
       "",
       "x",
       cells(ar_translationMatrix(1, 2, 3)),
       "",
       ""},
      {"matrix m m identityMatrix 0 m store m m inverseMatrix", {}, "", "m", zeros, "", ""},
      {"matrix m 1 2 3 m translationMatrix m m inverseMatrix",
       {},
       "",
       "m",
       cells(ar_translationMatrix(-1, -2, -3)),
       "",
       ""},
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ProgramRun r = runOnFreshMachine(c.text, c.watch, c.cells.size());
    // Errors in the table arise while running, so a program that does not compile is a mistake in
    // the row or the compiler. The assertion ends the whole test, and later rows are not tried.
    ASSERT_TRUE(r.compiled) << r.err;
    EXPECT_EQ(c.error.empty(), r.ran);
    if (c.error.empty()) {
      EXPECT_EQ("", r.err);
    } else {
      // Compares the first line alone, since the error report goes on with further lines. If there
      // is no line break, find gives npos and substr keeps the whole text.
      EXPECT_EQ("arPForth error: " + c.error, r.err.substr(0, r.err.find('\n')));
    }
    EXPECT_TRUE(nearlyEqual(c.stack, r.stack)) << show(r.stack);
    // A tolerance is needed because the rotations come from rounded arithmetic. The comparison
    // must also accept NaN against NaN, which == would not.
    EXPECT_TRUE(nearlyEqual(c.cells, r.watched)) << show(r.watched);
    EXPECT_EQ(c.out, r.out);
    if (!c.log.empty()) {
      EXPECT_NE(std::string::npos, r.log.find(c.log)) << r.log;
    }
  }
}

}  // namespace
