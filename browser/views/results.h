/*
 * The results list: box class "results", a one-column list that holds no
 * data. Every row count, text, colour, preview, drag and menu comes from
 * its controller, the object bound to the box's "controllername" when the
 * box is made, asked with the messages below.
 *
 * The selector of every message is the box's "prefix" (default "results"),
 * "_" and a base name, so one controller can serve several lists; a
 * selector once made keeps the prefix it was made with. Rows are 0-based
 * and passed as 64-bit integers; out-values are preset as given, so a
 * controller that ignores a message leaves them so.
 *
 *  base name         arguments after the controller        sent when
 *  count             atom_long *count (0)                  the list updates
 *  getitem           row, selected, char **text (null),    a row is painted; a set
 *                    char **filename (null), char **info   free flag makes the box
 *                    (null), char *free (0)                free the text once, after
 *                                                          copying it
 *  itemcolors        row, selected, _jrgba *bg, *frame,    a row is painted; frame
 *                    *text                                 alpha 0 draws no frame
 *  itemsubmenucount  row, atom_long *count (0)             a row is painted, and a
 *                                                          click in its first 14 px
 *  itemsubmenupopup  row, _jrect *screen rectangle         that click, count not 0
 *  rowfilename       row, char **name (null; kept by it)   a row component gets a row
 *  previewcomponent  row, juce::Component ** (null)        a row component is made;
 *                                                          the row owns what it gets
 *  displayinfo       row                                   the mouse enters a row
 *  itemselected      row                                   the selection changed and
 *                                                          still holds a row
 *  itemdblclick      row                                   a double click
 *  getdrag           row, object ** (null)                 a drag starts: once per
 *                                                          selected row, lowest first
 *  getcontextmenu    row, atom_long *count (0), symbol     a right click on a row; the
 *                    *** items (null)                      array stays the controller's
 *  contextmenu       row, chosen item (1-based)            an item of it was chosen
 *  status            char **text (null; kept by it)        the row count is asked: a
 *                                                          text shows as a first row
 *                                                          above the controller's rows
 *
 * A controller that is freed is no controller: no rows, nothing sent.
 * Main thread only.
 */
#ifndef KIV_BROWSER_VIEWS_RESULTS_H
#define KIV_BROWSER_VIEWS_RESULTS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the box class "results". 0; -1 when it cannot be made. */
long results_initclass(void);

#ifdef __cplusplus
}

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace kiv::browser {

/* A component a controller shows at the left of a row: the row gives it
 * the row's file name as its component ID, then calls initializePreview. */
class PreviewComponent : public juce::Component {
public:
    virtual void initializePreview() {}
};

class ResultsComponent;

/* The list of a results box in the newest patcher view, or null. */
ResultsComponent *results_component(object *box);

/* The list view itself, for tests and for the view that shows it. */
juce::ListBox *results_listbox(ResultsComponent *c);

/* Test seam: replaces the context menu. Gets the item texts; answers the
 * chosen 1-based item or 0. An empty function shows the real menu again. */
using ResultsMenuChooser = std::function<int(const std::vector<std::string> &)>;
void results_setmenuchooser(ResultsMenuChooser chooser);

/* Test seam: a press on a shown row as the mouse would make it (x in the
 * row, click count, modifier keys), and a drag started from it: the
 * description handed to the drag, empty when none started. */
void results_press(ResultsComponent *c, int row, int x, int clicks, juce::ModifierKeys mods);
std::string results_dragdescription(ResultsComponent *c);
/* The preview the row's component shows, or null. */
juce::Component *results_preview(ResultsComponent *c, int row);

} // namespace kiv::browser
#endif

#endif
