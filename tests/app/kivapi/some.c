/* A stand-in interface library with only three setters and no "abi_set":
 * the binding must call exactly these, and nothing else. */
#define KIVREC_MAX 16

static const char *s_names[KIVREC_MAX];
static void *s_values[KIVREC_MAX];
static long s_count;

static void add(const char *name, void *value)
{
    if (s_count < KIVREC_MAX) {
        s_names[s_count] = name;
        s_values[s_count] = value;
    }
    s_count++;
}

long kivrec_calls(const char ***names, void ***values)
{
    *names = s_names;
    *values = s_values;
    return s_count;
}

void fset_outlet_int(void *f) { add("outlet_int", f); }
void fset_post(void *f) { add("post", f); }
void fset_eventcontext_set(void *f) { add("eventcontext_set", f); }
