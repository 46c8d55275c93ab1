#pragma once
// The exception types that cross the package's shared objects (thrown in the
// compute library, caught in a binding; thrown in a module, caught in the
// binding library). A C++ runtime that matches a handler by the address of
// the type's type_info (libc++, as in the release wheels) needs exactly one
// type_info per type in the process. So each such type is visible from every
// object, also those compiled with hidden visibility, and has a key function
// (an out-of-line virtual destructor): its type_info is emitted in the one
// library that defines that function, and referenced from all the others.
#define VESKO_EXCEPTION_TYPE __attribute__((visibility("default")))
