// The vector and matrix words: groups of 3 and 16 data-space cells used as vectors and
// column-major 4x4 transforms. Every word reads all its sources before its one write, so a
// destination may be a source.
#pragma once

#include "arPForthStandardVocabulary.h"

namespace arPForthSpace {

AR_PFORTH_ACTION(VecStore);
AR_PFORTH_ACTION(VecCopy);
AR_PFORTH_ACTION(AddVectors);
AR_PFORTH_ACTION(SubVectors);
AR_PFORTH_ACTION(VecScalarMultiply);
AR_PFORTH_ACTION(VecMagnitude);
AR_PFORTH_ACTION(VecNormalize);
AR_PFORTH_ACTION(MatVecMultiply);
AR_PFORTH_ACTION(TranslationMatrixFromVector);
AR_PFORTH_ACTION(ExtractTranslationVector);
AR_PFORTH_ACTION(IdentityMatrix);
AR_PFORTH_ACTION(MatStore);
AR_PFORTH_ACTION(MatStoreTranspose);
AR_PFORTH_ACTION(MatTranspose);
AR_PFORTH_ACTION(MatCopy);
AR_PFORTH_ACTION(MatMultiply);
AR_PFORTH_ACTION(ConcatMatrices);
AR_PFORTH_ACTION(TranslationMatrix);
AR_PFORTH_ACTION(RotationMatrix);
AR_PFORTH_ACTION(RotationMatrixV);
AR_PFORTH_ACTION(RotationMatrixVecToVec);
AR_PFORTH_ACTION(ExtractTranslationMatrix);
AR_PFORTH_ACTION(ExtractRotationMatrix);
AR_PFORTH_ACTION(InverseMatrix);
AR_PFORTH_ACTION(MatrixPrint);
AR_PFORTH_ACTION(VectorPrint);

}  // namespace arPForthSpace
