/* pam_quiz: a PAM module for the tests of the PAM binding.  It asks what
 * a script file says through the application's conversation, writes down
 * every answer and checks them.
 *
 * Module arguments:
 *   script=PATH          the script (required)
 *   log=PATH             where the answers are written down
 *   ignore_conv_errors   go on (and succeed) after a failed conversation
 *
 * Script lines:
 *   msg STYLE TEXT       add a message of that style to the next batch
 *   nullmsg STYLE        add a message without text (a null pointer)
 *   send                 send the batch in one conversation call
 *   want I TEXT          answer I of the last batch must be TEXT
 *   wantcode I CODE      its return code must be CODE
 *   noteend              write "end STATUS" to the log when the
 *                        transaction ends (pam_end)
 *   convend TEXT         when the transaction ends, send TEXT as an info
 *                        message and write "endconv RC" to the log
 *
 * Log lines, per send: "conv RC", then "resp I CODE TEXT" per answer
 * ("(null)" for a null text) or "noresp" when the array is missing.
 * A failed conversation makes the module return its result; a failed
 * want makes it return PAM_AUTH_ERR.  Everything else is PAM_SUCCESS. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <security/pam_appl.h>
#include <security/pam_modules.h>

#define MAX_BATCH 32

struct quiz {
    FILE *log;
    struct pam_message messages[MAX_BATCH];
    int count;
    struct pam_response *answers;
    int answered;
};

static void
drop_answers(struct quiz *q)
{
    if (q->answers != NULL) {
        for (int i = 0; i < q->answered; i++) {
            if (q->answers[i].resp != NULL) {
                explicit_bzero(q->answers[i].resp, strlen(q->answers[i].resp));
                free(q->answers[i].resp);
            }
        }
        free(q->answers);
    }
    q->answers = NULL;
    q->answered = 0;
}

static void
drop_batch(struct quiz *q)
{
    for (int i = 0; i < q->count; i++)
        free((char *)q->messages[i].msg);
    q->count = 0;
}

static int
send_batch(pam_handle_t *pamh, struct quiz *q)
{
    const struct pam_conv *conv = NULL;
    const struct pam_message *pointers[MAX_BATCH];
    int rc;

    drop_answers(q);
    rc = pam_get_item(pamh, PAM_CONV, (const void **)&conv);
    if (rc == PAM_SUCCESS && (conv == NULL || conv->conv == NULL))
        rc = PAM_CONV_ERR;
    if (rc == PAM_SUCCESS) {
        for (int i = 0; i < q->count; i++)
            pointers[i] = &q->messages[i];
        rc = conv->conv(q->count, pointers, &q->answers, conv->appdata_ptr);
    }
    if (rc == PAM_SUCCESS && q->answers != NULL)
        q->answered = q->count;
    if (q->log != NULL) {
        fprintf(q->log, "conv %d\n", rc);
        if (rc == PAM_SUCCESS && q->answers == NULL)
            fprintf(q->log, "noresp\n");
        for (int i = 0; i < q->answered; i++)
            fprintf(q->log, "resp %d %d %s\n", i, q->answers[i].resp_retcode,
                    q->answers[i].resp != NULL ? q->answers[i].resp : "(null)");
        fflush(q->log);
    }
    drop_batch(q);
    return rc;
}

static void
note_end(pam_handle_t *pamh, void *data, int status)
{
    FILE *log = fopen(data, "ae");

    (void)pamh;
    if (log != NULL) {
        fprintf(log, "end %d\n", status);
        fclose(log);
    }
    free(data);
}

/* What a convend cleanup needs: the log and the message text. */
struct end_talk {
    char *log;
    char *text;
};

static void
talk_at_end(pam_handle_t *pamh, void *data, int status)
{
    struct end_talk *talk = data;
    const struct pam_conv *conv = NULL;
    struct pam_message message = {PAM_TEXT_INFO, talk->text};
    const struct pam_message *pointers[1] = {&message};
    struct pam_response *answers = NULL;
    int rc;
    FILE *log;

    (void)status;
    rc = pam_get_item(pamh, PAM_CONV, (const void **)&conv);
    if (rc == PAM_SUCCESS && (conv == NULL || conv->conv == NULL))
        rc = PAM_CONV_ERR;
    if (rc == PAM_SUCCESS)
        rc = conv->conv(1, pointers, &answers, conv->appdata_ptr);
    if (answers != NULL) {
        if (answers[0].resp != NULL) {
            explicit_bzero(answers[0].resp, strlen(answers[0].resp));
            free(answers[0].resp);
        }
        free(answers);
    }
    if ((log = fopen(talk->log, "ae")) != NULL) {
        fprintf(log, "endconv %d\n", rc);
        fclose(log);
    }
    free(talk->log);
    free(talk->text);
    free(talk);
}

static int
run_script(pam_handle_t *pamh, int argc, const char **argv)
{
    const char *script = NULL, *log = NULL;
    int ignore_conv_errors = 0;
    struct quiz q = {0};
    FILE *in;
    char *line = NULL;
    size_t size = 0;
    int result = PAM_SUCCESS;

    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "script=", 7) == 0)
            script = argv[i] + 7;
        else if (strncmp(argv[i], "log=", 4) == 0)
            log = argv[i] + 4;
        else if (strcmp(argv[i], "ignore_conv_errors") == 0)
            ignore_conv_errors = 1;
        else
            return PAM_SERVICE_ERR;
    }
    if (script == NULL || (in = fopen(script, "re")) == NULL)
        return PAM_SERVICE_ERR;
    if (log != NULL && (q.log = fopen(log, "ae")) == NULL) {
        fclose(in);
        return PAM_SERVICE_ERR;
    }

    while (getline(&line, &size, in) >= 0) {
        int style, index, code, offset = 0;

        line[strcspn(line, "\n")] = '\0';
        if (sscanf(line, "msg %d %n", &style, &offset) == 1 && offset > 0) {
            if (q.count == MAX_BATCH) {
                result = PAM_SERVICE_ERR;
                break;
            }
            q.messages[q.count].msg_style = style;
            q.messages[q.count].msg = strdup(line + offset);
            q.count++;
        } else if (sscanf(line, "nullmsg %d", &style) == 1) {
            if (q.count == MAX_BATCH) {
                result = PAM_SERVICE_ERR;
                break;
            }
            q.messages[q.count].msg_style = style;
            q.messages[q.count].msg = NULL;
            q.count++;
        } else if (strcmp(line, "send") == 0) {
            int rc = send_batch(pamh, &q);
            if (rc != PAM_SUCCESS && !ignore_conv_errors) {
                result = rc;
                break;
            }
        } else if (sscanf(line, "want %d %n", &index, &offset) == 1 && offset > 0) {
            if (index < 0 || index >= q.answered || q.answers[index].resp == NULL
                || strcmp(q.answers[index].resp, line + offset) != 0)
                result = PAM_AUTH_ERR;
        } else if (sscanf(line, "wantcode %d %d", &index, &code) == 2) {
            if (index < 0 || index >= q.answered || q.answers[index].resp_retcode != code)
                result = PAM_AUTH_ERR;
        } else if (strcmp(line, "noteend") == 0) {
            char *path = log != NULL ? strdup(log) : NULL;
            if (path == NULL || pam_set_data(pamh, "pam_quiz_end", path, note_end) != PAM_SUCCESS) {
                free(path);
                result = PAM_SERVICE_ERR;
                break;
            }
        } else if (strncmp(line, "convend ", 8) == 0) {
            struct end_talk *talk = calloc(1, sizeof *talk);
            if (talk != NULL && log != NULL) {
                talk->log = strdup(log);
                talk->text = strdup(line + 8);
            }
            if (talk == NULL || talk->log == NULL || talk->text == NULL
                || pam_set_data(pamh, "pam_quiz_convend", talk, talk_at_end) != PAM_SUCCESS) {
                if (talk != NULL) {
                    free(talk->log);
                    free(talk->text);
                    free(talk);
                }
                result = PAM_SERVICE_ERR;
                break;
            }
        } else if (line[0] != '\0' && line[0] != '#') {
            result = PAM_SERVICE_ERR;
            break;
        }
    }

    drop_batch(&q);
    drop_answers(&q);
    free(line);
    fclose(in);
    if (q.log != NULL)
        fclose(q.log);
    return result;
}

PAM_EXTERN int
pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run_script(pamh, argc, argv);
}

PAM_EXTERN int
pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh;
    (void)flags;
    (void)argc;
    (void)argv;
    return PAM_SUCCESS;
}

PAM_EXTERN int
pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run_script(pamh, argc, argv);
}

PAM_EXTERN int
pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run_script(pamh, argc, argv);
}

PAM_EXTERN int
pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    return run_script(pamh, argc, argv);
}

/* Asked twice by libpam; the script runs when the token is changed. */
PAM_EXTERN int
pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    if (flags & PAM_PRELIM_CHECK)
        return PAM_SUCCESS;
    return run_script(pamh, argc, argv);
}
