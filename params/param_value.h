/*
 * Parameter values in their three forms and as text. The real value is
 * what the owner holds; the linear value (`parameter_quilval`) is the same
 * range before the exponent curve, what automation, steps and the host
 * work on; the distance is the linear value mapped to 0..1.
 *
 * Every conversion answers a finite number for a finite input: a range of
 * zero width answers its low end, an exponent of 0 or below counts as 1.
 * Number texts are written and read in the "C" numeric locale whatever
 * the process locale. Any thread (the record is only read, except by
 * param_object_parameter_do_quilval_set and the record's text buffer).
 */
#ifndef KIV_PARAMS_PARAM_VALUE_H
#define KIV_PARAMS_PARAM_VALUE_H

#include "params/param_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The output buffer of a "sprintf" formatter's "eval" (Custom units). */
#define PARAM_FORMATTER_BUFSIZE 4096

/* Linear <-> real through the exponent curve; x is clipped to the range
 * first. */
double param_object_linear2real(param_object *x, double v);
double param_object_real2linear(param_object *x, double v);

/* Distance (0..1) <-> real. distance2real rounds for every type but
 * Float. */
double param_object_distance2real(param_object *x, double d);
double param_object_real2distance(param_object *x, double v);

/* Clipped to the range and to the nearest of `parameter_steps` steps
 * (0 and 1: continuous); Blob and File answer v unchanged. */
double param_object_clip_and_step(param_object *x, double v);

/* Clips, steps and (Int, Enum) rounds the linear value and stores it as
 * `parameter_quilval`; Blob and File store nothing. Answers the value. */
double param_object_parameter_do_quilval_set(param_object *x, double v);

/* The text of the linear value v. With out, a new block of
 * PARAM_TEXT_SIZE bytes (the caller frees it with sysmem_freeptr) is
 * answered through *out as well; else the record's own `text` buffer is
 * used. The owner's "valuetostring" (owner, buffer, size, v) is used when
 * its class has one. The empty text without record or owner. */
const char *param_object_parameter_string_get(param_object *x, char **out, double v);

/* The built-in formatter: the text of the linear value v into buffer
 * (size bytes, always terminated when size > 0). 0. */
long param_object_parameter_valuetostring(param_object *x, char *buffer, long size, double v);

/* The value typed as text: the owner's "stringtovalue" (owner, &result,
 * text) when its class has one, else the built-in reader. 0 for nothing. */
double param_object_parameter_value_get(param_object *x, const char *text);

/* The built-in reader: the value of text into *out (Enum: the index of the
 * item equal to it, -1 for none). 0. */
long param_object_parameter_stringtovalue(param_object *x, double *out, const char *text);

/* Note names: the text of a MIDI note (shift non-zero raises it an octave
 * first) into buffer (size bytes, terminated); "-" below 0, "+" above 127.
 * num2note is cnote2str without shift. note2num reads "C3", "c#-1", "60";
 * -1 when the text holds no note. */
void param_object_parameter_cnote2str(long note, char *buffer, long size, long shift);
void param_object_parameter_num2note(long note, char *buffer, long size);
long param_object_parameter_note2num(const char *text);

/* Makes the regular-expression objects of the readers, once; the readers
 * call it at their first use. Any thread. */
void param_value_init(void);

#ifdef __cplusplus
}
#endif

#endif
