// The results screen's layout on the recording canvas (every character advances half the
// text size there, so widths and centres can be checked exactly).
#include "client/menus/screens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/draw/palette.hpp"
#include "client/menus/ui.hpp"
#include "platform/recording_canvas.hpp"

namespace vb::menus {
namespace {

// Finds the results screen's texts and rectangles again on the canvas and compares their
// positions, sizes and colours with figures worked out by hand. text_record finds the first text
// with exactly the given words and centre turns it into a midpoint, while row_boxes picks out the
// rows by colour and width. text_record points into the canvas's own records, or is null when
// nothing matches, so its result is to be read before that canvas is drawn on again. Colours come
// from the shared palette; the layout figures are literals that build on one another down from the
// table's top.
const Drawn* text_record(const RecordingCanvas& canvas, std::string_view text) {
    for (const Drawn& d : canvas.drawn()) {
        if (d.shape == Shape::Text && d.text == text) return &d;
    }
    return nullptr;
}

// The horizontal centre of a text record.
float centre(const Drawn& d) { return d.at.x + static_cast<float>(d.text.size()) * d.size * 0.5f / 2.0f; }

// The row boxes: table-wide rectangles in row ink (56 pixels high unless squeezed).
std::vector<Drawn> row_boxes(const RecordingCanvas& canvas) {
    std::vector<Drawn> boxes;
    for (const Drawn& d : canvas.of(Shape::Rect)) {
        // The width limit keeps out narrow pieces such as the 6-pixel team stripes, and the colour
        // keeps out wide ones such as the gold band. The boxes stay in drawing order, which the
        // tests take as top to bottom.
        if (d.extent.x > 100.0f && d.color == draw::palette::panel) boxes.push_back(d);
    }
    return boxes;
}

// Sorted by team, mine first, so the side changes once, between the second and third row. The
// first row alone has a streak, which gives one row with two lines of text to set against plain
// ones.
std::vector<view::StatRow> two_teams() {
    return {
        {"ace", "3.00", 4u, 6, 2, 1, view::Side::Me},
        {"mate", "1.00", std::nullopt, 2, 2, 3, view::Side::Ally},
        {"foe", "0.50", std::nullopt, 1, 2, 0, view::Side::Enemy},
        {"rival", "0.00", std::nullopt, 0, 4, 1, view::Side::Enemy},
    };
}

TEST(ResultsScreen, HeaderColumnsAndRows) {
    RecordingCanvas canvas({1280.0f, 800.0f});
    const auto rows = two_teams();
    // Blank input holds neither Enter nor a click, so the screen doesn't ask to leave.
    EXPECT_FALSE(results(canvas, Input{}, "VICTORY", rows));

    // Table 860 wide from x 210, top at 80.
    constexpr float tw = 860.0f, x = 210.0f, top = 80.0f;
    // The clear has to come first, as it would wipe out whatever was drawn before it.
    ASSERT_EQ(canvas.drawn().front().shape, Shape::Clear);
    EXPECT_EQ(canvas.drawn().front().color, draw::palette::background);
    const std::vector<Drawn> rects = canvas.of(Shape::Rect);
    const Drawn* stripes = &rects.front();
    EXPECT_EQ(stripes->at, (Vec2{x, top}));
    EXPECT_EQ(stripes->extent, (Vec2{tw, 10.0f}));
    EXPECT_EQ(stripes->color, draw::palette::gold);

    const Drawn* title = text_record(canvas, "VICTORY");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->size, 88.0f);
    EXPECT_EQ(title->at.z, top + 100.0f);
    // centre counts bytes at half the text size, which agrees with the canvas for ASCII text like
    // this. Seven characters at 88 are 308 wide, so the title starts at 640 - 154 = 486.
    EXPECT_FLOAT_EQ(centre(*title), 640.0f);
    EXPECT_EQ(title->color, draw::palette::team_blue);

    const Drawn* player = text_record(canvas, "PLAYER");
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->at, (Vec2{x + 24.0f, top + 160.0f}));
    EXPECT_EQ(player->color, draw::palette::grey);
    const std::pair<const char*, float> heads[] = {{"K", 0.58f}, {"D", 0.69f}, {"A", 0.8f}, {"K/D", 0.92f}};
    for (const auto& [head, fraction] : heads) {
        const Drawn* d = text_record(canvas, head);
        ASSERT_NE(d, nullptr) << head;
        // Columns sit at fractions of the table's width and their heads are centred there: K falls
        // at 210 + 0.58 × 860 = 708.8.
        EXPECT_FLOAT_EQ(centre(*d), x + fraction * tw) << head;
        EXPECT_EQ(d->at.z, top + 160.0f);
        EXPECT_EQ(d->size, 20.0f);
    }

    // Rows 62 apart, with one 14-pixel gap where the other team starts.
    const auto boxes = row_boxes(canvas);
    // A row is 56 pixels and 6 of space, hence steps of 62. The third adds the team gap: 238 + 62
    // + 14 = 314 below the table's top.
    ASSERT_EQ(boxes.size(), 4u);
    const float tops[] = {top + 176.0f, top + 238.0f, top + 314.0f, top + 376.0f};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(boxes[i].at, (Vec2{x, tops[i]})) << i;
        EXPECT_EQ(boxes[i].extent.x, tw);
    }
    // Each row's stripe: blue for my team, red for the other.
    std::vector<Color> stripe_colours;
    for (const Drawn& d : canvas.of(Shape::Rect)) {
        // Matches the exact size, so the stripe of a squeezed row would be missed. These four rows
        // fit the window at full height.
        if (d.extent == Vec2{6.0f, 56.0f}) stripe_colours.push_back(d.color);
    }
    EXPECT_EQ(stripe_colours, (std::vector<Color>{draw::palette::team_blue, draw::palette::team_blue,
                                                  draw::palette::team_red, draw::palette::team_red}));

    // Names: mine raised above the streak line, coloured by side; numbers on the row baseline.
    const Drawn* me = text_record(canvas, "ace (you)");
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->color, draw::palette::orange);
    // As parts of the 56-pixel row, 26.88 is 0.48 for a name with a streak below it, 47.6 is 0.85
    // for the streak and 34.72 is 0.62 for text with its row to itself.
    EXPECT_EQ(me->at, (Vec2{x + 24.0f, tops[0] + 26.88f}));
    const Drawn* streak = text_record(canvas, "4 KILL STREAK");
    ASSERT_NE(streak, nullptr);
    EXPECT_EQ(streak->at, (Vec2{x + 24.0f, tops[0] + 47.6f}));
    EXPECT_EQ(streak->size, 18.0f);
    EXPECT_EQ(streak->color, draw::palette::gold);
    // Looked up by a value that occurs once. A count such as 2 stands in several cells, and
    // text_record would return the first of them.
    const Drawn* ratio = text_record(canvas, "3.00");
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(ratio->at.z, tops[0] + 34.72f);
    EXPECT_FLOAT_EQ(centre(*ratio), x + 0.92f * tw);
    EXPECT_EQ(ratio->color, draw::palette::white);
    const Drawn* mate = text_record(canvas, "mate");
    ASSERT_NE(mate, nullptr);
    EXPECT_EQ(mate->at.z, tops[1] + 34.72f);
    EXPECT_EQ(mate->color, draw::palette::mate_blue);
    EXPECT_EQ(text_record(canvas, "foe")->color, draw::palette::feed_red);
    // The exact count also catches a text drawn twice. The five in a row are the name and four
    // numbers.
    EXPECT_EQ(canvas.texts().size(), 1u + 5u + 4u * 5u + 1u + 1u);  // title, heads, rows, streak, button

    // The button 30 pixels under the last row.
    const Drawn* back = text_record(canvas, "Back to the room");
    ASSERT_NE(back, nullptr);
    // The 30 is counted from where a fifth row would start: 456 + 62 + 30 = 548 is the button's
    // top, and the label's baseline lies 41 lower, at 589.
    EXPECT_EQ(back->at.z, tops[3] + 62.0f + 30.0f + 41.0f);
}

TEST(ResultsScreen, TitleColoursAndTheGapOnlyBetweenTeams) {
    struct Case {
        const char* title;
        Color colour;
    };
    // The colour depends on the exact title: "victory" in small letters gets the same white as a
    // draw.
    for (const Case& c : {Case{"VICTORY", draw::palette::team_blue}, Case{"DEFEAT", draw::palette::team_red},
                          Case{"DRAW", draw::palette::white}, Case{"victory", draw::palette::white}}) {
        RecordingCanvas canvas;
        results(canvas, Input{}, c.title, {});
        EXPECT_EQ(text_record(canvas, c.title)->color, c.colour) << c.title;
    }

    // All of one team: no gap. Teams taking turns (not sorted): a gap at every change.
    const std::vector<view::StatRow> mine{{"a", "0.00", {}, 0, 0, 0, view::Side::Me},
                                          {"b", "0.00", {}, 0, 0, 0, view::Side::Ally}};
    RecordingCanvas one;
    results(one, Input{}, "DRAW", mine);
    // 62 is the plain row step, so going from Me to Ally doesn't count as a change of team.
    EXPECT_EQ(row_boxes(one)[1].at.z - row_boxes(one)[0].at.z, 62.0f);

    std::vector<view::StatRow> mixed = mine;
    // The enemy goes in between me and my ally, which makes two changes of side; each step is then
    // 62 + 14 = 76.
    mixed.insert(mixed.begin() + 1, view::StatRow{"c", "0.00", {}, 0, 0, 0, view::Side::Enemy});
    RecordingCanvas turns;
    results(turns, Input{}, "DRAW", mixed);
    const auto boxes = row_boxes(turns);
    EXPECT_EQ(boxes[1].at.z - boxes[0].at.z, 76.0f);
    EXPECT_EQ(boxes[2].at.z - boxes[1].at.z, 76.0f);
}

TEST(ResultsScreen, NoRowsANarrowWindowAndLeaving) {
    // No rows: the header, and the button 30 pixels under where the first row would be.
    RecordingCanvas empty({1280.0f, 800.0f});
    results(empty, Input{}, "DRAW", {});
    ASSERT_NE(text_record(empty, "PLAYER"), nullptr);
    EXPECT_EQ(text_record(empty, "Back to the room")->at.z, 80.0f + 176.0f + 30.0f + 41.0f);

    // 800 wide: the table is 760 from x 20, and the columns move with it.
    RecordingCanvas narrow({800.0f, 700.0f});
    const auto rows = two_teams();
    results(narrow, Input{}, "DEFEAT", rows);
    // The table's top follows the window's height, 70 of 700 here against 80 of 800 above. The
    // width leaves 20 pixels free on either side.
    EXPECT_EQ(row_boxes(narrow)[0].at, (Vec2{20.0f, 70.0f + 176.0f}));
    EXPECT_EQ(row_boxes(narrow)[0].extent.x, 760.0f);
    EXPECT_FLOAT_EQ(centre(*text_record(narrow, "K/D")), 20.0f + 0.92f * 760.0f);
    EXPECT_FLOAT_EQ(centre(*text_record(narrow, "K")), 20.0f + 0.58f * 760.0f);

    // Enter, or a click on the button, answers true.
    RecordingCanvas canvas;
    Input enter;
    enter.press(Key::Enter);
    EXPECT_TRUE(results(canvas, enter, "DRAW", rows));
    const Drawn* label = text_record(canvas, "Back to the room");
    Input click;
    // Ten pixels above the baseline is 31 below the button's top, inside its 64. The point is
    // copied out of the label before the next call draws on the same canvas.
    click.mouse = {label->at.x, label->at.z - 10.0f};
    click.mouse_held = true;
    click.mouse_pressed = true;
    EXPECT_TRUE(results(canvas, click, "DRAW", rows));
    click.mouse_pressed = false;  // hovering alone does nothing
    EXPECT_FALSE(results(canvas, click, "DRAW", rows));
}

TEST(ResultsScreen, RowsAndButtonFitTheWindowForEveryRoomSize) {
    // At full size four a side would need 80 + 176 + 8 × 62 + 14 + 30 + 64 = 860 pixels in the
    // 800-high window, so the largest rooms force the rows to shrink.
    for (const Vec2 window : {Vec2{1280.0f, 800.0f}, Vec2{800.0f, 600.0f}}) {
        for (std::uint32_t per_team = 1; per_team <= 4; ++per_team) {
            std::vector<view::StatRow> rows;
            for (std::uint32_t i = 0; i < 2 * per_team; ++i) {
                // Row 0 is me, the rest of the first half are allies and the second half enemies.
                // With one a side, row 1 is already an enemy.
                const view::Side side = i == 0 ? view::Side::Me : i < per_team ? view::Side::Ally : view::Side::Enemy;
                // Row 1 carries a streak, so the squeezed layout has a two-line row to fit as
                // well.
                rows.push_back({"p" + std::to_string(i), "1.00",
                                i == 1 ? std::optional<std::uint32_t>(3) : std::nullopt, 1, 1, 0, side});
            }
            const std::string where = std::to_string(per_team) + " a side in " + std::to_string(int(window.x)) + "x" +
                                      std::to_string(int(window.z));
            RecordingCanvas canvas(window);
            results(canvas, Input{}, "VICTORY", rows);
            const std::vector<Drawn> boxes = row_boxes(canvas);
            ASSERT_EQ(boxes.size(), rows.size()) << where;
            const Drawn* label = text_record(canvas, "Back to the room");
            ASSERT_NE(label, nullptr) << where;
            // Works back from the label, whose baseline is 41 below the button's top.
            const float button_top = label->at.z - 41.0f;
            EXPECT_LE(button_top + ui::widget_height, window.z) << where;
            EXPECT_LE(boxes.back().at.z + boxes.back().extent.z, button_top) << where;
            for (std::size_t i = 1; i < boxes.size(); ++i) {
                // Strictly less, so squeezed rows must still keep some space between them.
                EXPECT_LT(boxes[i - 1].at.z + boxes[i - 1].extent.z, boxes[i].at.z) << where << ", row " << i;
            }
            // Squeezed text stays readable, and the button takes a click.
            EXPECT_GE(text_record(canvas, "p0 (you)")->size, 13.0f) << where;
            Input click;
            click.mouse = {label->at.x, label->at.z - 10.0f};
            click.mouse_held = click.mouse_pressed = true;
            RecordingCanvas again(window);
            EXPECT_TRUE(results(again, click, "VICTORY", rows)) << where;
        }
    }
    // Room to spare: nothing squeezed.
    RecordingCanvas roomy({1280.0f, 800.0f});
    results(roomy, Input{}, "DRAW", two_teams());
    EXPECT_EQ(row_boxes(roomy)[0].extent.z, 56.0f);
}

}  // namespace
}  // namespace vb::menus
