/*
 * Lets the user resize and move the window through pointer events on the web view. edgeAt sorts a
 * position into a side or corner; onMotion uses it to set the cursor and onButtonPress to start a
 * resize. A primary press elsewhere is remembered and passed on to the page, whose script may send
 * back a drag message that ends in beginMoveFromPage. The handlers share hoverEdge, savedCursor,
 * the press fields and maximised in Shell.
 */
#include "shell/frame.h"

namespace corb::desktop {
namespace {

constexpr int kResizeBorder = 6;  // pixels at the window's edges that resize it

// Returns false, with *edge untouched, for a point inside the border or a maximised window. In a
// view 1280 pixels wide, x below 6 is the left edge and x from 1274 on is the right one.
bool edgeAt(Shell* s, double x, double y, GdkWindowEdge* edge) {
  if (s->maximised) return false;
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(s->view));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(s->view));
  const int b = kResizeBorder;
  bool left = x < b, right = x >= w - b, top = y < b, bottom = y >= h - b;
  if (!(left || right || top || bottom)) return false;
  // Corners are tested before sides: at (3, 2) both left and top hold, and testing top alone first
  // would make it a plain north edge.
  if (top && left)
    *edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right)
    *edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left)
    *edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right)
    *edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top)
    *edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom)
    *edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left)
    *edge = GDK_WINDOW_EDGE_WEST;
  else
    *edge = GDK_WINDOW_EDGE_EAST;
  return true;
}

const char* cursorName(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    default:
      return "e-resize";
  }
}

void leaveEdge(Shell* s) {
  // A negative hoverEdge means the pointer is on no edge, so there is no cursor to put back.
  if (int(s->hoverEdge) < 0) return;
  GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(s->view));
  if (win) gdk_window_set_cursor(win, s->savedCursor);
  if (s->savedCursor) g_object_unref(s->savedCursor);
  s->savedCursor = nullptr;
  s->hoverEdge = GdkWindowEdge(-1);
}

gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  GdkWindowEdge edge;
  if (!edgeAt(s, event->x, event->y, &edge)) {
    leaveEdge(s);
    return FALSE;
  }
  if (edge != s->hoverEdge) {
    GdkWindow* win = gtk_widget_get_window(widget);
    // The page's cursor is saved only on entering from inside; sliding from one edge to another
    // would otherwise save a resize cursor as the page's own.
    if (int(s->hoverEdge) < 0 && win) {
      s->savedCursor = gdk_window_get_cursor(win);
      if (s->savedCursor) g_object_ref(s->savedCursor);
    }
    s->hoverEdge = edge;
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursorName(edge));
    if (win) gdk_window_set_cursor(win, cursor);
    if (cursor) g_object_unref(cursor);
  }
  return TRUE;  // the page does not see the pointer on the resize edge
}

gboolean onLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  leaveEdge(static_cast<Shell*>(data));
  return FALSE;
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GdkWindowEdge edge;
  if (edgeAt(s, event->x, event->y, &edge)) {
    gtk_window_begin_resize_drag(GTK_WINDOW(s->window), edge, int(event->button),
                                 int(event->x_root), int(event->y_root), event->time);
    return TRUE;
  }
  // Screen position and time are kept because the page's drag message arrives after this handler
  // has returned.
  s->pressed = true;
  s->pressX = event->x_root;
  s->pressY = event->y_root;
  s->pressTime = event->time;
  return FALSE;
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<Shell*>(data)->pressed = false;
  return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  s->maximised = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // A maximised window has no resize edges, so the cursor is put back now rather than at the next
  // motion.
  if (s->maximised) leaveEdge(s);
  return FALSE;
}

}  // namespace

void connectFrame(Shell* s) {
  g_signal_connect(s->view, "motion-notify-event", G_CALLBACK(onMotion), s);
  g_signal_connect(s->view, "leave-notify-event", G_CALLBACK(onLeave), s);
  g_signal_connect(s->view, "button-press-event", G_CALLBACK(onButtonPress), s);
  g_signal_connect(s->view, "button-release-event", G_CALLBACK(onButtonRelease), s);
  g_signal_connect(s->window, "window-state-event", G_CALLBACK(onWindowState), s);
}

void beginMoveFromPage(Shell* s) {
  if (!s->pressed) return;
  s->pressed = false;  // the window manager takes the button over
  gtk_window_begin_move_drag(GTK_WINDOW(s->window), GDK_BUTTON_PRIMARY, int(s->pressX),
                             int(s->pressY), s->pressTime);
}

// Relies on the state last reported to onWindowState, so two calls before that event arrives ask
// for the same change.
void toggleMaximise(Shell* s) {
  if (s->maximised)
    gtk_window_unmaximize(GTK_WINDOW(s->window));
  else
    gtk_window_maximize(GTK_WINDOW(s->window));
}

}  // namespace corb::desktop
