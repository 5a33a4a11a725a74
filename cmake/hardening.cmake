# The defences Debian gives its own programs (dpkg-buildflags with
# hardening=+all, and the stack-clash and control-flow flags of its newer
# releases), in every build: tunetrail parses whatever any local process puts
# on the session bus. They go before the flags from the environment (CXXFLAGS
# and LDFLAGS, read when a build tree is first configured), so that where the
# two disagree a packager's own choice wins.
include(CheckCXXCompilerFlag)

# Canaries where a frame holds an array or an address-taken local; printf
# calls whose format is not a literal fail the build; code for a
# position-independent executable, which ASLR moves as a whole. (Not CMake's
# POSITION_INDEPENDENT_CODE: that builds the core library with -fPIC, under
# which its functions may not be inlined into one another.)
set(hardening_flags -fstack-protector-strong -Wformat -Werror=format-security -fPIE)
# Probes that keep a large frame from jumping over the stack guard page, and
# the marks of Intel CET; not every architecture has them.
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TUNETRAIL_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    list(APPEND hardening_flags ${flag})
  endif()
endforeach()

if(TUNETRAIL_SANITIZE OR TUNETRAIL_FUZZ)
  # FORTIFY's checked copies bypass AddressSanitizer's interceptors, which
  # check more; undefined even where the compiler or the flags set it.
  add_compile_options(-U_FORTIFY_SOURCE)
elseif(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  # Bounds checks on copies into objects of known size. They need the
  # optimiser, which a Debug build turns off; a level that the flags give
  # (CPPFLAGS, which the Makefile and debhelper pass in CXXFLAGS) is kept.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

list(JOIN hardening_flags " " hardening_flags)
string(PREPEND CMAKE_CXX_FLAGS "${hardening_flags} ")
# Linked as a PIE; the relocated data and the whole GOT read-only once the
# program has started.
string(PREPEND CMAKE_EXE_LINKER_FLAGS "-pie -Wl,-z,relro -Wl,-z,now ")
