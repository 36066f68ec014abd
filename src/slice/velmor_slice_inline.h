// Inlining asked of the slicer's hottest functions, for the slice library's sources. They
// call many one-line accessors of points, sets and handles, which GCC leaves out of line in
// units as large as these: VM_SLICER_INLINE_ALL asks that every call a function makes be
// inlined. It holds for a function compiled on its own, hence VM_SLICER_INLINE_ALL_OUT_OF_LINE
// for one its caller would otherwise take inline; a function of another unit, or one that is
// not inline and not local to the unit, stays a call.
#ifndef VELMOR_SLICE_INLINE_H
#define VELMOR_SLICE_INLINE_H

#if defined(__GNUC__)
#define VM_SLICER_INLINE_ALL __attribute__((flatten))
#define VM_SLICER_INLINE_ALL_OUT_OF_LINE __attribute__((flatten, noinline))
#else
#define VM_SLICER_INLINE_ALL
#define VM_SLICER_INLINE_ALL_OUT_OF_LINE
#endif

#endif
