// The vector and matrix words. Operands are popped before the data space is touched, except
// that the three store words test their destination first and concatMatrices pops each address
// just before it reads that matrix. The geometry is the math library's.
#include "arPForthMatrixWords.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "arMathUtilities.h"

namespace arPForthSpace {

namespace {

// The three cells are copied into a local vector, so a later write to the same cells does not
// change what the caller holds.
arVector3 getVector(arPForth* m, long address) {
  arVector3 v;
  m->getDataArray(address, v.v, 3);
  return v;
}

void putVector(arPForth* m, long address, const arVector3& v) {
  m->putDataArray(address, v.v, 3);
}

// The division and product are done in double and narrowed to float once, at the end: 90 becomes
// 0.5 * pi, about 1.5707964.
float radians(float degrees) {
  return float((double(degrees) / 180.) * 3.141592653589793);
}

// Pops 16 values into cell order: the value pushed first lands at offset 0.
void popSixteen(arPForth* m, float* values) {
  // The stack gives back the last value pushed first, so the index counts down: the first pop
  // fills values[15] and the sixteenth fills values[0].
  for (int k = 15; k >= 0; --k) values[k] = m->stackPop();
}

}  // namespace

// [SECTION] Vectors

bool VecStore::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  // Testing before the three pops means that a bad destination fails the word with the components
  // still on the stack; only the address has been consumed.
  m->testFailAddress(dst, 3);
  arVector3 v;
  // For 1 2 3 dst vectorStore the first pop is 3, which goes to v[2], so the cells at dst, dst + 1
  // and dst + 2 end up as 1, 2 and 3.
  for (int k = 2; k >= 0; --k) v.v[k] = m->stackPop();
  putVector(m, dst, v);
  return true;
}

bool VecCopy::run(arPForth* m) {
  if (!m) return false;
  // The destination is on top with the source below it, the order that the other words here with a
  // source and a destination address share.
  const long dst = ar_PForthPopInteger(m);
  const long src = ar_PForthPopInteger(m);
  putVector(m, dst, getVector(m, src));
  return true;
}

bool AddVectors::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const long b = ar_PForthPopInteger(m);
  const long a = ar_PForthPopInteger(m);
  const arVector3 va = getVector(m, a);
  const arVector3 vb = getVector(m, b);
  putVector(m, dst, va + vb);
  return true;
}

bool SubVectors::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  // Operands are pushed as a, b, dst, and the order matters here, unlike in AddVectors: the vector
  // pushed first is the one subtracted from.
  const long b = ar_PForthPopInteger(m);
  const long a = ar_PForthPopInteger(m);
  const arVector3 va = getVector(m, a);
  const arVector3 vb = getVector(m, b);
  putVector(m, dst, va - vb);
  return true;
}

bool VecScalarMultiply::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const long src = ar_PForthPopInteger(m);
  // The factor lies below both addresses and is popped as a plain float, so fractions and negative
  // factors keep their value.
  const float s = m->stackPop();
  const arVector3 v = getVector(m, src);
  putVector(m, dst, arVector3(s * v.v[0], s * v.v[1], s * v.v[2]));
  return true;
}

bool VecMagnitude::run(arPForth* m) {
  if (!m) return false;
  const arVector3 v = getVector(m, ar_PForthPopInteger(m));
  // A vector of 3 4 0 pushes 5. Only the address is consumed from the stack, and the vector's
  // cells stay as they were.
  m->stackPush(std::sqrt(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]));
  return true;
}

bool VecNormalize::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  arVector3 v = getVector(m, ar_PForthPopInteger(m));
  const float length = std::sqrt(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]);
  // A vector no longer than 0.000001 is written out unscaled, which keeps a zero vector at zero
  // instead of dividing by zero. Otherwise 3 0 4 has length 5 and becomes 0.6 0 0.8.
  if (length > 0.000001f) v = arVector3(v.v[0] / length, v.v[1] / length, v.v[2] / length);
  putVector(m, dst, v);
  return true;
}

bool MatVecMultiply::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const long src = ar_PForthPopInteger(m);
  const long mat = ar_PForthPopInteger(m);
  const arMatrix4 a = m->getDataMatrix(mat);
  const arVector3 p = getVector(m, src);
  float r[4];
  // The vector is taken as a point with an implied fourth component of 1, which is why cells 12 to
  // 15 are added unscaled. Row i is spread over cells i, 4 + i, 8 + i and 12 + i. With a
  // translation by 1 2 3, the point 1 1 1 gives r = 2 3 4 1.
  for (int i = 0; i < 4; ++i)
    r[i] = a.v[i] * p.v[0] + a.v[4 + i] * p.v[1] + a.v[8 + i] * p.v[2] + a.v[12 + i];
  // A zero w gives infinities or NaNs, as float division does.
  const float inverseW = 1.f / r[3];
  // Dividing by the fourth component lets projective matrices work too; for a transform whose
  // bottom row is 0 0 0 1 it is 1 and changes nothing.
  putVector(m, dst, arVector3(r[0] * inverseW, r[1] * inverseW, r[2] * inverseW));
  return true;
}

// [SECTION] Building and moving matrices

bool TranslationMatrixFromVector::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const arVector3 v = getVector(m, ar_PForthPopInteger(m));
  m->putDataMatrix(dst, ar_translationMatrix(v));
  return true;
}

bool ExtractTranslationVector::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const arMatrix4 a = m->getDataMatrix(ar_PForthPopInteger(m));
  putVector(m, dst, ar_extractTranslation(a));
  return true;
}

bool IdentityMatrix::run(arPForth* m) {
  if (!m) return false;
  // This relies on a default-constructed arMatrix4 being the identity, as does the starting
  // product in ConcatMatrices.
  m->putDataMatrix(ar_PForthPopInteger(m), arMatrix4());
  return true;
}

// Values are taken in storage order, so the first four pushed form the first column, and a
// translation is the 13th to 15th value. MatStoreTranspose accepts the row-by-row layout instead.
bool MatStore::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  m->testFailAddress(dst, 16);
  float values[16];
  popSixteen(m, values);
  m->putDataArray(dst, values, 16);
  return true;
}

bool MatStoreTranspose::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  m->testFailAddress(dst, 16);
  float pushed[16];
  popSixteen(m, pushed);
  // Pushed row by row: the k-th value is row k / 4, column k % 4.
  float cells[16];
  // The value at k = 3, row 0 and column 3, goes to cell 12; k = 7 goes to cell 13 and k = 11 to
  // cell 14. A translation written at the ends of the first three rows thus lands in the column
  // where MatVecMultiply adds it.
  for (int k = 0; k < 16; ++k) cells[4 * (k % 4) + k / 4] = pushed[k];
  m->putDataArray(dst, cells, 16);
  return true;
}

bool MatTranspose::run(arPForth* m) {
  if (!m) return false;
  const long address = ar_PForthPopInteger(m);
  // The word takes a single address and works in place: the transpose is complete before the write
  // begins.
  m->putDataMatrix(address, m->getDataMatrix(address).transpose());
  return true;
}

bool MatCopy::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const arMatrix4 a = m->getDataMatrix(ar_PForthPopInteger(m));
  m->putDataMatrix(dst, a);
  return true;
}

bool TranslationMatrix::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  // The components were pushed as x, y, z below the destination, so they come off in reverse.
  const float z = m->stackPop();
  const float y = m->stackPop();
  const float x = m->stackPop();
  m->putDataMatrix(dst, ar_translationMatrix(x, y, z));
  return true;
}

// [SECTION] Products

bool MatMultiply::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const long b = ar_PForthPopInteger(m);
  const long a = ar_PForthPopInteger(m);
  const arMatrix4 mb = m->getDataMatrix(b);
  const arMatrix4 ma = m->getDataMatrix(a);
  // The matrix pushed first is the left factor. As MatVecMultiply puts the vector on the right,
  // the product applies b first and then a.
  m->putDataMatrix(dst, ma * mb);
  return true;
}

bool ConcatMatrices::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const long n = ar_PForthPopInteger(m);
  // A count of zero is refused rather than treated as an empty product. By then dst and n have
  // been popped, but no matrix address has.
  if (n <= 0) throw arPForthException("concatMatrices # input matrices must be > 0.");
  // Each factor pops its address, so no more factors than the stack holds can be read.
  m->chargeSteps(std::min<unsigned long>(n, m->stackSize()));
  // The top address is the last factor, so each matrix read goes onto the left.
  arMatrix4 product;
  // With A B C pushed in that order and n = 3, product goes from C to B * C to A * B * C. The
  // destination is written only after the loop, so an address that fails partway leaves it
  // untouched.
  for (long i = 0; i < n; ++i) product = m->getDataMatrix(ar_PForthPopInteger(m)) * product;
  m->putDataMatrix(dst, product);
  return true;
}

// [SECTION] Rotations

bool RotationMatrix::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const long axis = ar_PForthPopInteger(m);
  const float degrees = m->stackPop();
  // The check must come before the character is formed: 'x' + axis names an axis only for 0, 1 and
  // 2, giving x, y and z.
  if (axis < 0 || axis > 2) throw arPForthException("illegal rotation axis, must be 0(x)-2(z).");
  m->putDataMatrix(dst, ar_rotationMatrix(char('x' + axis), radians(degrees)));
  return true;
}

bool RotationMatrixV::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  // Here the axis is the address of a three-cell vector, not a number from 0 to 2 as in
  // RotationMatrix.
  const long axis = ar_PForthPopInteger(m);
  const float degrees = m->stackPop();
  m->putDataMatrix(dst, ar_rotationMatrix(getVector(m, axis), radians(degrees)));
  return true;
}

bool RotationMatrixVecToVec::run(arPForth* m) {
  if (!m) return false;
  // Operands are pushed as from, to, dst; swapping the first two asks for the opposite rotation.
  const long dst = ar_PForthPopInteger(m);
  const long to = ar_PForthPopInteger(m);
  const long from = ar_PForthPopInteger(m);
  const arVector3 a = getVector(m, from);
  const arVector3 b = getVector(m, to);
  m->putDataMatrix(dst, ar_rotateVectorToVector(a, b));
  return true;
}

// [SECTION] Taking transforms apart

bool ExtractTranslationMatrix::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const arMatrix4 a = m->getDataMatrix(ar_PForthPopInteger(m));
  // The result is a whole matrix of 16 cells, whereas ExtractTranslationVector writes only the
  // three components.
  m->putDataMatrix(dst, ar_extractTranslationMatrix(a));
  return true;
}

bool ExtractRotationMatrix::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const arMatrix4 a = m->getDataMatrix(ar_PForthPopInteger(m));
  m->putDataMatrix(dst, ar_extractRotationMatrix(a));
  return true;
}

bool InverseMatrix::run(arPForth* m) {
  if (!m) return false;
  const long dst = ar_PForthPopInteger(m);
  const arMatrix4 a = m->getDataMatrix(ar_PForthPopInteger(m));
  m->putDataMatrix(dst, a.inverse());
  return true;
}

// [SECTION] Printing

bool MatrixPrint::run(arPForth* m) {
  if (!m) return false;
  // The matrix is read as a whole before it is printed, so a bad address prints no part of it.
  std::cout << m->getDataMatrix(ar_PForthPopInteger(m)) << std::endl;
  return true;
}

bool VectorPrint::run(arPForth* m) {
  if (!m) return false;
  const long address = ar_PForthPopInteger(m);
  // Cells are read and printed one at a time, so a vector that runs past the end of the data space
  // shows its valid cells before the word fails.
  for (long i = 0; i < 3; ++i) std::cout << m->getDataValue(address + i) << ' ';
  std::cout << std::endl;
  return true;
}

}  // namespace arPForthSpace
