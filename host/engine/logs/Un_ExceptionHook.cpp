// Compiled into the programs that link engine_throw_hook, which routes every
// raise of their own code through here (the linker's --wrap): the stack is
// recorded, then the exception is raised as usual.
#include "host/engine/logs/Un_ExceptionUtils.h"

#include <typeinfo>

extern "C" {

[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destructor)(void*));

[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
    engine::RecordThrow(object);
    __real___cxa_throw(object, type, destructor);
}
}
