/* The C client of the public header (mx4_header_check.c), called from the exports test. */
#ifndef MARL_MX4_HEADER_CHECK_H
#define MARL_MX4_HEADER_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Any function, as a run-time look-up returns it; the caller converts it to its real type. */
typedef void (*mx4_any_function_t)(void);
/* Finds an export of the library by name, null when there is none. */
typedef mx4_any_function_t (*mx4_lookup_t)(void* context, const char* name);

/* Runs the checks; 0 when all pass, else the number of the first that failed. */
int mx4_header_check_from_c(mx4_lookup_t lookup, void* context);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MARL_MX4_HEADER_CHECK_H */
