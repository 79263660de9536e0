/* A test external without an entry point: it loads, but defines nothing. */
int kivtest_not_an_entry_point(void)
{
    return 1;
}
