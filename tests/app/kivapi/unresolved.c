/* A stand-in interface library that cannot load: it needs a function no
 * program defines, and the binding opens libraries with RTLD_NOW. */
void kivtest_defined_nowhere(void);

void abi_set(long version)
{
    kivtest_defined_nowhere();
}

void fset_post(void *f)
{
    kivtest_defined_nowhere();
}
