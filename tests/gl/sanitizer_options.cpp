// The GL tier's LeakSanitizer defaults (read only by a sanitizer build).
//
// The sanitizer runtime of GCC 12 takes any dynamic TLS block that happens
// to start sizeof(glibc 2.19's TLS header) past a page boundary for one
// with that old header, and hands the leak check a range read from the
// words before it. Where the GL driver's dynamic TLS lands is a matter of
// memory layout (the length of the program's path and arguments shift
// it), so the exit-time check died in its tracer (signal 11) after some
// tests had passed, in some checkout folders only. Without the runtime's
// tracking of dynamic TLS the check scans no such range.
extern "C" const char* __lsan_default_options()
{
    return "intercept_tls_get_addr=0";
}
