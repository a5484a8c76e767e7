#!/usr/bin/env python3
"""The editor's windows as a screen reader reads them, over the accessibility
bus (AT-SPI): the editor runs as a process of its own on an X server and a
session bus that belong to this test, over a save the test makes.

    atspi_test.py VCAREDIT SAVE_FIXTURE [unittest arguments]

Ends with 77, which ctest counts as a skip, where the accessibility bus or the
AT-SPI client library is not there, saying why.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

SKIP = 77
# How long the editor may take to show a window, or to answer a press.
DEADLINE_SECONDS = 30

CAPTIONS = ["プレイヤー", "ライバル会社１", "ライバル会社２", "ライバル会社３"]
CHANGED_ON_DISK = "ディスク上で変更されました"


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, Gio, GLib
except (ImportError, ValueError) as failure:
    skip(f"the AT-SPI client library is missing ({failure}); "
         "scripts/setup.sh installs python3-gi and gir1.2-atspi-2.0")

# Its successor, get_name, is not offered to Python: the object's own name has it.
warnings.filterwarnings("ignore", message="Atspi.Action.get_action_name is deprecated")

VCAREDIT = ""
SAVE_FIXTURE = ""


def accessibility_bus_reason():
    """Why the accessibility bus cannot be had on this session bus; None when it can."""
    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    except GLib.Error as failure:
        return f"no session bus ({failure.message})"
    try:
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                      GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None)
    except GLib.Error as failure:
        return f"the accessibility bus cannot be started ({failure.message}); " \
               "scripts/setup.sh installs at-spi2-core"
    return None


def pump():
    """Hands the events that have come in so far to their listeners."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(condition, what, timeout=DEADLINE_SECONDS):
    """condition's first true result, asked again until the deadline. An object
    that goes away while it is asked counts as not yet."""
    deadline = time.monotonic() + timeout
    while True:
        pump()
        try:
            result = condition()
        except GLib.Error:
            result = None
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s in vain for {what}")
        time.sleep(0.05)


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def descendants(node):
    for child in children(node):
        if child is not None:
            yield child
            yield from descendants(child)


def states(node):
    return {state.value_nick for state in node.get_state_set().get_states()}


def action_names(node):
    return [Atspi.Action.get_action_name(node, i) for i in range(Atspi.Action.get_n_actions(node))]


def press(node):
    names = action_names(node)
    assert "Press" in names, f"{node.get_name()!r} offers {names}, no press"
    assert Atspi.Action.do_action(node, names.index("Press")), f"press on {node.get_name()!r}"


def text_of(node):
    return Atspi.Text.get_text(node, 0, -1)


def make_save(path, seed=0):
    """Writes the window tests' save; returns the amounts of its four slots."""
    out = subprocess.run([SAVE_FIXTURE, path, str(seed)], check=True, capture_output=True,
                         text=True).stdout
    return [line for line in out.splitlines() if line]


class EditorOnTheBus(unittest.TestCase):
    """One editor per test, started over a fresh save with folders of its own."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for name in ["HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                     "XDG_DATA_HOME", "XDG_CACHE_HOME"]:
            path = os.path.join(self.folder.name, name.lower())
            os.mkdir(path, 0o700)
            env[name] = path
        self.save = os.path.join(self.folder.name, "SAVE1.RSM")
        self.amounts = make_save(self.save)
        self.events = []
        self.listener = Atspi.EventListener.new(self.on_event)
        for kind in ["object:state-changed:selected", "object:property-change:accessible-name"]:
            self.listener.register(kind)
            self.addCleanup(self.listener.deregister, kind)
        self.editor = subprocess.Popen([VCAREDIT, self.save], env=env)
        self.addCleanup(self.stop_editor)
        self.app = wait_for(self.find_application, "the editor on the accessibility bus")
        # Every question goes to the editor: what it shows now, not what was cached.
        self.app.set_cache_mask(Atspi.Cache.NONE)
        self.frame = wait_for(lambda: self.window("Velcaro"), "the main window")
        self.money = wait_for(lambda: self.find(self.frame, Atspi.Role.TEXT), "the money field")
        wait_for(lambda: text_of(self.money) == self.amounts[0], "the save loaded")

    def stop_editor(self):
        self.editor.terminate()
        try:
            self.editor.wait(DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            self.editor.kill()
            self.editor.wait()

    def on_event(self, event):
        try:
            self.events.append((event.type, event.source.get_name(), event.detail1))
        except GLib.Error:
            pass  # the source went before it could be asked

    def find_application(self):
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            if app is not None and app.get_process_id() == self.editor.pid:
                return app
        self.assertIsNone(self.editor.poll(), "the editor ended before it showed a window")
        return None

    def window(self, name):
        for window in children(self.app):
            if window is not None and window.get_name() == name:
                return window
        return None

    def find(self, root, role, name=None):
        for node in descendants(root):
            if node.get_role() == role and (name is None or node.get_name() == name):
                return node
        return None

    @property
    def tabs(self):
        tabs = self.find(self.frame, Atspi.Role.PAGE_TAB_LIST)
        self.assertIsNotNone(tabs, "the companies' tab list")
        return tabs

    def page_tabs(self):
        return [tab for tab in children(self.tabs) if tab.get_role() == Atspi.Role.PAGE_TAB]

    def selected_captions(self):
        return [tab.get_name() for tab in self.page_tabs() if "selected" in states(tab)]

    def alert(self):
        for window in children(self.app):
            if window is not None and window.get_role() == Atspi.Role.ALERT:
                return window
        return None

    def close_alert(self, button_prefix):
        alert = wait_for(self.alert, "a message box")
        buttons = [node for node in descendants(alert) if node.get_role() == Atspi.Role.PUSH_BUTTON
                   and node.get_name().startswith(button_prefix)]
        self.assertEqual(len(buttons), 1, f"one {button_prefix} button in the box")
        press(buttons[0])
        wait_for(lambda: self.alert() is None, "the message box closed")

    def test_the_main_window_is_a_frame_whose_controls_are_named(self):
        self.assertEqual(self.frame.get_role(), Atspi.Role.FRAME)
        self.assertIn("active", states(self.frame))
        self.assertEqual(self.money.get_name(), "所持金", "the money field is named by its label")
        self.assertEqual(text_of(self.money), self.amounts[0])

    def test_the_tab_list_names_every_company_and_shows_which_is_selected(self):
        tabs = self.page_tabs()
        self.assertEqual([tab.get_name() for tab in tabs], CAPTIONS)
        self.assertEqual(self.selected_captions(), [CAPTIONS[0]])
        for tab in tabs:
            with self.subTest(tab=tab.get_name()):
                self.assertIn("Press", action_names(tab))
                self.assertTrue({"selectable", "showing"} <= states(tab))
        # The page's controls follow the tabs.
        self.assertTrue({"showing", "focusable"} <= states(self.tabs))
        roles = [child.get_role() for child in children(self.tabs)]
        self.assertEqual(roles[len(CAPTIONS):], [Atspi.Role.LABEL, Atspi.Role.TEXT])

    def test_a_press_on_a_tab_switches_the_company(self):
        for index in [2, 0, 3, 1]:
            with self.subTest(company=CAPTIONS[index]):
                self.events.clear()
                press(self.page_tabs()[index])
                wait_for(lambda: text_of(self.money) == self.amounts[index],
                         f"the amount of {CAPTIONS[index]}")
                self.assertEqual(self.selected_captions(), [CAPTIONS[index]])
                # A screen reader is told, without asking again.
                wait_for(lambda: ("object:state-changed:selected", CAPTIONS[index], 1)
                         in self.events, "the selection's event")

    def test_a_press_lets_the_money_field_finish_its_exit_first(self):
        # The first company stays selected after the refusal, so the cases
        # share one editor; the one that lets the pick through comes last.
        cases = [
            # text typed, what the box says, the company then, the amount then
            ("abc", "abc", 0, "abc"),
            ("100000000", "（0～99999999）", 1, self.amounts[1]),
        ]
        for typed, said, company, amount in cases:
            with self.subTest(typed=typed):
                self.assertEqual(self.selected_captions(), [CAPTIONS[0]])
                self.assertTrue(Atspi.Component.grab_focus(self.money))
                wait_for(lambda: "focused" in states(self.money), "the money field focused")
                self.assertTrue(Atspi.EditableText.set_text_contents(self.money, typed))
                press(self.page_tabs()[1])
                alert = wait_for(self.alert, "the exit's message box")
                self.assertTrue(any(said in node.get_name() for node in descendants(alert)),
                                f"the box says {said}")
                self.close_alert("OK")
                wait_for(lambda: self.selected_captions() == [CAPTIONS[company]],
                         f"{CAPTIONS[company]} selected")
                self.assertEqual(text_of(self.money), amount)
        # The amount out of range was put right before it was stored.
        press(self.page_tabs()[0])
        wait_for(lambda: text_of(self.money) == "0", "the first company's amount put right")

    def test_the_status_bar_reads_the_path_and_the_change_on_disk(self):
        bar = self.find(self.frame, Atspi.Role.STATUS_BAR)
        self.assertIsNotNone(bar)
        panels = [child for child in children(bar) if child.get_role() == Atspi.Role.LABEL]
        self.assertEqual(len(panels), 2)
        self.assertIn("SAVE1.RSM", panels[0].get_name(), "the loaded path")
        self.assertEqual(panels[1].get_name(), "")

        make_save(self.save, seed=1)  # another program writes the save
        wait_for(lambda: panels[1].get_name() == CHANGED_ON_DISK, "the change on disk shown")
        wait_for(lambda: ("object:property-change:accessible-name", CHANGED_ON_DISK, 0)
                 in self.events, "the panel's name-change event")
        self.close_alert("いいえ")  # the question whether to load it again
        self.assertEqual(panels[1].get_name(), CHANGED_ON_DISK)

    def test_the_boxes_are_dialogs(self):
        cases = [("Ａｂｏｕｔ．．．", "About...", "OK"), ("履歴...", "バックアップ履歴", "閉じる")]
        for button, caption, close in cases:
            with self.subTest(box=caption):
                press(self.find(self.frame, Atspi.Role.PUSH_BUTTON, button))
                box = wait_for(lambda: self.window(caption), f"the box {caption}")
                self.assertEqual(box.get_role(), Atspi.Role.DIALOG)
                press(self.find(box, Atspi.Role.PUSH_BUTTON, close))
                wait_for(lambda: self.window(caption) is None, f"the box {caption} closed")

    def test_the_about_box_reads_its_scrolling_credits_as_one_text(self):
        press(self.find(self.frame, Atspi.Role.PUSH_BUTTON, "Ａｂｏｕｔ．．．"))
        box = wait_for(lambda: self.window("About..."), "the About box")
        credits = wait_for(lambda: next((node for node in descendants(box)
                                         if node.get_role() == Atspi.Role.LABEL
                                         and "Velcaro" in node.get_name()), None),
                           "the credits")
        lines = credits.get_name().split("\n")
        self.assertEqual(lines[0], "Velcaro")
        self.assertIn("Version 1.00", lines)
        for line in lines:
            self.assertEqual(line, line.strip(), "no spaces that only place the line")
            self.assertNotEqual(line, "", "no empty lines")


def main():
    global VCAREDIT, SAVE_FIXTURE
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    VCAREDIT, SAVE_FIXTURE = sys.argv[1], sys.argv[2]
    reason = accessibility_bus_reason()
    if reason is not None:
        skip(reason)
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
