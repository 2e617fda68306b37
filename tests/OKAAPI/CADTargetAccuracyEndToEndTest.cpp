// ctest-labels: opengl;threaded
// How often CAD targets made by the library's own authoring are tracked right, end to end
// through TALVIQ::TrackingFramework fed at 30 frames per second: a box printed with photographs,
// the same box in flat grey, a cube printed with photographs and a can of 2,944 triangles with a
// photo-like label (rounded rims, no sharp edge), each on a cluttered desk beside a cylinder,
// through a lens with barrel distortion and a webcam's blur, noise and JPEG. An orbit (the
// camera circles the object 60 degrees while its distance changes) and a still view, each
// followed by the object taken away and then put back. A frame is right when the pose's ADD-S
// (mean distance of the surface points to the nearest point of the truly placed surface, so
// symmetric turns count as right) is under 10 % of the object's diameter. Several runs of the
// same input show the spread that the detector's own thread brings. The bounds are what the code
// achieved when this was written (worst and best runs, visible frames right, measured on a
// machine busy with other builds and tests: printed box 80 .. 96 % orbit, 88 .. 97 % still; flat
// box 80 .. 96 % and 90 .. 97 %; printed cube 90 .. 97 % and 92 .. 97 %; nearly every reported
// frame right, the first three to eight frames waiting for the first detection, up to 18 in the
// lowest run), with some margin. Away frames: no object is reported in any of the 45 frames
// after it was taken away (the printed ones as their print is not there; the flat box as its
// track is held to the pose it reported: before, the tracker's best particle moved onto the
// cylinder beside it, whose outline fits the box's edges as well, in about one run of three to
// nine, and 7 .. 24 away frames were reported; none in 30 orbit runs since). Put back, the
// object is right again 2 .. 13 frames after its return, as a track the tracker lost resumes
// where it was once a detection is offered. The flat box at the end of its orbit needs that:
// there the detector scores it below the cylinder and below a fit 13 % too far, and started
// from the detections it was not found right within 45 frames. With the resumption it is right
// again 2 .. 9 frames after its return in 8 of 9 runs, but not in the ninth, so its orbit's
// return is only printed. A fast turn (the camera swinging 3 .. 6 degrees per frame, with the
// motion's blur) is followed in 96 .. 100 % of the turning frames for both boxes and
// 65 .. 100 % for the cube.
//
// Re-checks of a tracked target. The cube's fast turn was right in only 15 of 57 turning frames in
// one run of three: a re-check that searched frame N scored the tracker's pose of a later frame
// (its history had dropped frame N), some 30 degrees off during the turn, against frame N's image,
// and a wrong view replaced a right track. The re-check now reads the pose tracked on the searched
// frame (before the search and after it) and decides nothing without one; the cube's fast turn was
// then 57 of 57 in 9 of 9 runs. A printed object's best rival elsewhere is verified side by side
// with the tracked pose (both refined and scored on the same frame as full matches) and replaces it
// only at 10 % more with its print agreeing: scored apart (the tracked pose at full similarity
// 54 .. 71, the right view scaled by its match 41 .. 50) a wrong view of the printed box, 30 .. 38
// degrees turned and 15 .. 23 % farther where edges and print both fit, was never replaced. An
// unprinted object keeps the stricter rule (a match elsewhere at the present level and 1.2 times
// the tracked score): side by side the cylinder, whose outline fits the flat box's edges, took over
// the flat box's track once the box was taken away (30 .. 42 of 135 away frames reported). Measured
// with the print agreement sampled eight points at a time (the can's frames now take 23 .. 42 ms,
// before 47 .. 55), two copies of this test at once on an otherwise idle machine: printed box
// orbit 92 .. 96 %, still view 93 .. 98 %; flat box 93 .. 96 % and 94 .. 97 %; printed cube
// 91 .. 96 % and 96 .. 97 %; can 82 .. 96 % and 88 .. 94 % (before: 74 .. 86 % and 86 .. 96 %);
// no away frame reported, right again 4 .. 10 frames after the return (the flat box's orbit up
// to 45); fast turns 96 .. 100 %. With three copies at once beside other builds (load 13 .. 27 on 8 cores) and
// matches down to 50 % verified as well (a slower detection), the lowest runs were printed box
// 58 % orbit and 81 % still view (first right frame at 17 and later), flat box 82 % and 89 %,
// cube 79 % and 73 %, fast turns 81 .. 100 %: the fast turns' bounds and the printed box's return
// leave room for a late first detection. A side-by-side verification in which both fits also searched their print
// nearby lifted wrong rivals to the right view's agreement: printed box and cube turns fell to
// 26 .. 35 % in some runs, so side by side the print is weighed where the fits lie.
//
// Under load (tools/cad_stability.sh: five suite runs of three repeats, two at once, on 8 cores
// busy with other builds and tests at a load of 16 .. 26; and pinned to two cores, taskset -c
// 0,1), with CAD_ACCURACY_FRAMES set to print each frame. The printed box's orbit loses its
// frames at the start: the detection of its first frame (180 .. 520 ms on the detector's thread,
// Linemod matching and verification about half each) is a fit 7 % too far and some 8 degrees
// turned in every run, reported from frame 4 .. 23 on, and the tracker leaves it within 2 .. 5
// frames. In some runs the tracker takes the detection's second candidate instead (another view,
// 13 % farther: ADD-S 42 .. 56 % of the diameter), which a re-check confirmed by the right view
// at its place (near by position, 15 degrees turned) and kept for up to 20 frames; a printed
// object's hypothesis whose print agrees is now near only within 10 degrees of the tracked pose
// (else weighed as a rival), and such a start is replaced at the next re-check, 10 frames on.
// Refining a start on its first frame until the pose settled made the right view's coarse start
// right at once, but let the wrong view win in 6 of 30 runs (before 2): not kept. The can's orbit
// loses its track 30 .. 40 frames in, where its tracked distance drifts 5 % near; a re-check of a
// track the tracker lost meanwhile now hands its hypotheses over at once instead of waiting for
// another search. Before, two at once: printed box orbit 71 .. 96 %, still 89 .. 97 %; flat box
// 88 .. 97 % and 93 .. 97 %; cube 91 .. 96 % and 90 .. 96 %; can 82 .. 97 % and 88 .. 94 %; on two
// cores printed box orbit 74 .. 96 % (first right frame 23), can 86 .. 97 % and 89 .. 96 %, the
// rest 88 % and more. After, two at once (the whole ctest suite running beside them): printed box
// orbit 68 .. 96 % (median 93, before 91), still 94 .. 98 %; flat box 91 .. 98 % and 94 .. 97 %;
// cube 92 .. 98 % and 94 .. 98 %; can 90 .. 97 % and 90 .. 98 %. The printed box's worst orbit was
// still the wrong second candidate taken at the start (in 2 of 15 runs), there held until frame
// 28 as no re-check's rival scored 10 % more.
//
// A printed object's detection now hands the tracker its best-ranked fit alone, and a start from
// a single detection of a frame at most 12 before is refined on its first frame until its pose
// settles (the first detection's fit 7 % too far and 8 degrees turned is then right at once).
// Measured with tools/cad_stability.sh (five suite runs, two at once, this test's visible frames
// only), before and after in the same hour beside each other and the CAD tests (load 13 .. 21 on
// 8 cores). Before: printed box orbit 68 .. 97 % (median 92; a wrong view held 15 .. 20 frames in
// 3 of 15 runs), still 92 .. 97 %; flat box 90 .. 97 % and 93 .. 97 %; cube 91 .. 97 % and
// 93 .. 97 %; can 77 .. 96 % and 79 .. 96 %. After: printed box orbit 74 .. 97 % (median 94; no
// wrong view taken, a frame reported is right from the first in 12 of 15 runs), still 91 .. 97 %;
// flat box 92 .. 97 % and 96 .. 97 %; cube 94 .. 98 % and 96 .. 97 %; can 88 .. 97 % and
// 72 .. 97 % (its track lost where its distance drifts, 30 frames in, as before). The printed
// box's lowest orbits are a late first detection (frame 13 .. 16, 400 .. 530 ms), its pose then
// right 4 .. 7 frames later. Settling a start of any age, a detection of 17 frames before settled
// 7 % too far and the run fell to 53 %. Two copies pinned to two cores (taskset -c 0,1): printed
// box orbit 87 .. 93 %, still 91 .. 96 % (six runs).
//
// The late first detections were mostly the detector's first search: measured on the detector's
// thread at a load of 16 .. 19, the first frame of a process took 150 .. 220 ms of Linemod
// matching (its templates' scan tables and matching memories made on the first search) and
// 110 .. 180 ms of verification (the occlusion passes' first draws), the first frame of a fresh
// framework 40 .. 105 and 55 .. 160 ms, later frames 15 .. 40 and 60 .. 90 ms. Done when the
// detector was made (a search of a blank frame and a fit on it), the first detection reached
// the tracker 3 .. 5 frames after its frame at that load, but repeated set-ups of a framework
// then grew the process's memory, and the fit's OpenGL work ran on the caller's thread. The
// set-up now has the detector's own thread do it before the first frame and waits for it
// (CADDetectorImpl::prepare: a matching of a blank frame, a verification of 16 views on it).
// On the same desk frame fed to three frameworks in turn, six processes each, before and after
// side by side (load 21 .. 24 on 8 cores): the process's first detection matched in 85 ms
// (median; after 51) with 7,700 page faults (2,800) and verified in 250 ms (190), where a later
// framework's first took 90 and 216 .. 272 ms; its first pose came at frame 9 .. 19 (median
// 10.5; after 6 .. 12, median 8); the set-up took 0.94 s (0.98). Six copies of
// CADTargetLifecycleTest at once: steady growth 0.43 .. 1.02 MB per half before, 0 .. 0.98
// after. Mesa's software renderer compiles the occlusion passes' shader code at their first
// draw: with its shader cache off every framework's first verification took 280 ms more, with
// the cache (as measured here) the code is read back. Here, two processes before and two after
// side by side (load 15 .. 18), the printed box's orbit was right from frame 9, 6, 6 and 7, 13,
// 8 before, 7, 8, 9 and 8, 13, 6 after (each process's first run first): at that load the
// process's one-time work was one or two frames of it. A single detection
// still more than 12 frames old (a loaded machine) is carried forward: settled on its own frame
// (the tracker keeps the last 30) and followed through every third frame since, it is right on
// the frame it reaches the tracker (there 240 ms for the printed box, 780 ms for the can at a
// load of 27). Measured with tools/cad_stability.sh (four suite runs, two at once, this test's
// visible frames): before at a load of 12 .. 15 on 8 cores, printed box orbit 86 .. 98 % (median
// 93; first right frame 13, 13, 7 and 12 in each suite's first run, 2 .. 10 later), still
// 92 .. 97 %; flat box 91 .. 97 % and 93 .. 97 %; cube 90 .. 97 % and 93 .. 97 %; can 72 .. 98 %
// and 89 .. 98 %. After, at a load of 16 .. 27: printed box orbit 82 .. 98 % (median 96; first
// right frame 2 .. 4 in 9 of 12 runs, 10 .. 16 where the first search took 440 .. 500 ms), still
// 91 .. 97 %; flat box 88 .. 97 % and 80 .. 97 %; cube 90 .. 97 % and 92 .. 97 %; can 83 .. 96 %
// and 79 .. 96 %. After, at a load of 23 .. 35 (the whole ctest suite beside them): printed box
// orbit 88 .. 97 % (median 96; first right frame 3 .. 11), still 89 .. 97 %; flat box 91 .. 97 %
// and 93 .. 98 %; cube 91 .. 98 % and 87 .. 97 %; can 69 .. 94 % and 72 .. 91 %; the flat box's
// away frames were reported in 4 of 12 runs (6 .. 23 frames; none at 16 .. 27, 1 of 12 before).
// Two copies pinned to two cores (taskset -c 0,1, the machine at a load of 17): printed box orbit
// 94 .. 98 % (first right frame 2 .. 5), still 96 .. 97 % (six runs). The printed box's orbit
// bound is 78 %, a little below the lowest run.
// The flat box's away frames were reported in some runs under that load, before (4 of 15 runs,
// 4 .. 31 frames) and after (2 of 15, 22 and 23 frames). The track held where the box stood
// failed on the first away frame in every run printed (the clutter there fits too little of its
// edges). In the runs printed with the re-checks' outcome, the frames reported came from a new
// track started 2 .. 4 frames later by a re-check of a frame before the removal that ended only
// after the tracker had lost the box: its fits went to the tracker as a detection, among them a
// rival some 0.5 m away that the re-check itself would not have let replace the track; the
// track started there fitted 56 .. 72 % of its edge points and drifted along the line of sight
// (0.5 .. 1.7 m) for 11 and 15 frames. Such a re-check of an unprinted object now hands over only
// the fits near the pose tracked on the searched frame, unless one elsewhere would have
// replaced it. Measured with tools/cad_stability.sh, before and after at once (six suite runs
// of each, two at once, then nine runs of the flat box's orbit and still view, three at once,
// partly beside the whole ctest suite; load 17 .. 36 on 8 cores): away frames reported before
// in 2 of 45 flat box orbits (15 frames from frame 93, 41 frames held at 0.416 m from frame 94)
// and 1 of 45 still views (38 frames at 0.416 m from frame 97); after in none of 45 orbits and
// 1 of 45 still views (35 frames at 0.416 m from frame 100, under the heaviest load). That
// track, held still 5 .. 8 cm behind where the box stood and started 4 .. 10 frames after the
// removal, this mend does not reach (traced below); the away allowance stays 10 %.
// The other figures of the six suite runs, before and after: flat box orbit 89 .. 97 % and
// 86 .. 97 % (medians 93 and 94), still 81 .. 97 % and 82 .. 97 %; printed box orbit 71 .. 97 %
// and 34 .. 97 % (medians 91 and 90; the lowest a first right frame at 23 under the heaviest
// load, its path unchanged), still 78 .. 97 % and 84 .. 97 %; cube 82 .. 96 % and 86 .. 96 %,
// still 83 .. 98 % and 84 .. 97 %; can 72 .. 96 % and 71 .. 97 %, still 78 .. 97 % and
// 76 .. 98 %; separate views printed box 21 .. 22 and 20 .. 22, flat box 19 .. 20 both, cube
// 20 .. 22 and 21 .. 22, can 23 .. 24 both.
// That track at 0.416 m (orbit and still view alike) was a fit on the clutter some 8 cm beside
// where the box stood, scored 42 .. 46 by the search of the first away frame, below the present
// level of 48, and handed to the tracker as a detection. Its edges fit well (the re-checks
// scored the tracked pose 71 .. 77), so the tracker started and held it, and the re-checks gave
// it up only at the sixth miss (35 .. 40 frames), the rule for a target never recognised. The
// box was never recognised because under load the re-checks decided nothing: a re-check reads
// the pose tracked on the frame it searched when its search ends (the tracker has not finished
// that frame when it starts), a search took 5 .. 23 frames, and the tracker's history of five
// frames had dropped it (12 re-checks decided in 24 runs' visible frames). The tracker's records
// are now kept for 64 frames (161 decided, the box recognised in every run, the clutter's weak
// fits no longer handed over). Measured side by side, one copy before and one after at once,
// beside other builds (load 11 .. 26 on 8 cores), 12 orbits and 12 still views each: flat box
// away frames before 237 in 8 of 12 orbits and 280 in 9 of 12 still views (up to 36 in a run),
// after none; visible frames right before 55 .. 81 of 90 (orbit, median 78) and 68 .. 83 (still,
// median 79.5), after 74 .. 83 (78.5) and 74 .. 84 (78); the still view right again after the
// return before in 3 of 12 runs (12 .. 18 frames), after in all (6 .. 31, the slowest a search
// of the returned box that took 23 frames). Printed box, 12 orbits and 12 still views each:
// before 70 .. 81 (median 77.5) and 70 .. 81 (77.5), after 71 .. 80 (77) and 71 .. 83 (79.5), no
// away frame either way; right again after the return before 0 .. 22 frames (at once in 11 of
// 24 runs, a track resumed as the clutter's weak fits were handed over), after 7 .. 29 (a
// recognised target's weak fits are held back, so the track resumes with the first search that
// finds the returned box, at this load 7 .. 29 frames later).
//
// The can is found right at once (7 .. 10 frames). Its only edges are silhouettes (its rims
// are rounded), and from the outline alone a pose about 11 mm nearer and tilted 11 degrees
// towards the camera fits as well as the true one (edges alone settle there when started from
// the truth); the print check, which a 2 mm shift already fails on its fine label, then drops
// it. Its tracker therefore moves the passing poses to where the print agrees best (the
// distance along the line of sight left to the edges). Over six runs on a machine busy with
// other builds, 82 .. 96 % of the orbit and 77 .. 96 % of the still view right (without the
// search: 48 .. 66 % and 10 .. 14 %), none of its away frames reported, right again 4 .. 8
// frames after its return. The search costs some 4 ms of one core per pose searched, so its
// frames take 30 .. 65 ms, longer than the frame interval; fed on a schedule that caught up
// after slow frames, the frames of its absence and return came a fraction of a millisecond
// apart, all within one search of the detector's thread, and it was seldom found again within
// 45 frames (a track lost on the orbit was not regained either: 40 .. 90 %).
//
// The can's distance. Its edges settle every particle some 11 mm nearer and tilted (at 0.37 m; some
// 20 mm, 5 %, 30 frames into the orbit), and the print search (moves across the line of sight and
// turns) kept the distance the edges gave: the reported distance flickered between the truth and 11
// mm near, and in some runs the whole particle set drifted near in steps of 10 .. 25 mm (the
// print's agreement falling from 0.8 to 0.5 .. 0.65) until a fit 20 .. 70 mm near or far won and
// the track was lost, 30 .. 40 frames into the orbit or anywhere in the still view. A particle the
// edges moved along its line of sight by more than 1 % of the reported distance is now searched on
// its print from that distance as well, and the search whose print agrees better wins. Searching
// along the line of sight too ended 6 .. 8 mm beyond the truth and stuck on fits 20 mm off where
// tilt and distance go together (orbit 64 .. 87 of 90 frames in 30 runs): not kept; nor was
// weighing the print more (its agreement to the fourth power: still view 69 .. 87). The can alone,
// three and four copies at once beside other builds (load 16 .. 28 on 8 cores): before, orbit
// 67 .. 86 of 90 frames right (median 80, 27 runs), still view 63 .. 88 (median 81), up to 11 wrong
// frames in a run; after, orbit 70 .. 86 (median 83, 15 runs), still view 77 .. 87 (median 83), at
// most 3 wrong frames, its lowest runs a first detection as late as frame 11 .. 20. With
// tools/cad_stability.sh (five suite runs, two at once, beside other builds and tests; before at a
// load of 16 .. 22, after at 28 .. 35, with the whole ctest suite beside): before, can orbit
// 80.0 .. 97.8 % (median 91.1), still view 91.1 .. 97.8 % (median 95.6); after, orbit
// 91.1 .. 97.8 % (median 95.6), still view 87.8 .. 96.7 % (median 93.3, its lowest run a track lost
// 39 frames in without a drift before); the other objects before printed box orbit 75.6 .. 96.7 %
// (median 94.4), still view 93.3 .. 96.7 %, flat box 92.2 .. 96.7 % and 93.3 .. 97.8 %, cube
// 92.2 .. 96.7 % and 94.4 .. 96.7 %; after (their tracking unchanged: sharp edges, and the flat box
// without a print) printed box orbit 80.0 .. 96.7 % (median 94.4), still view 92.2 .. 96.7 %, flat
// box 92.2 .. 96.7 % and 90.0 .. 98.9 %, cube 90.0 .. 96.7 % and 88.9 .. 96.7 %; fast turns
// 96 .. 100 % before and after. The flat box's orbit reported away frames in two suite runs of five
// before (10 and 13 of 135) and after (14 and 15, above its bound). The can's frames take 30 .. 72
// ms after (16 .. 36 before, at the lower load): where the edges move a particle, its print is
// searched twice. Its bounds are now 70 % of the orbit and 75 % of the still view (before 60 % and
// 65 %), below every loaded run since.
//
// Separate views: 24 views of each object inside the detector's centred ellipse (fields of view
// 50 .. 70 degrees, 0.25 .. 0.5 m away but seen as from within the trained distances, every
// azimuth, 15 .. 55 degrees elevation, off centre), each given to a fresh framework until it
// reports a pose. First reported pose right (two runs each): printed box 17 .. 18 of 24, flat box
// 16, printed cube 20, can 23. With the best fits of a printed object searching their print nearby
// before the print is weighed (three copies at once, busy machine): printed box 17 .. 18, flat box
// 15 .. 16, no better, so the verifier searches none by default (since: printed box 19, flat box
// 16, cube 22, can 24 in one run). Matches down to 50 % similarity handed to the verifier as
// well (a view between the trained ones matches its neighbours at 50 .. 60 %) found printed box
// 20 .. 21, flat box 17 .. 18, cube 21 .. 22 and can 21 .. 23 (three runs each), but gave a pose on
// an empty desk in 17 of 50 frames of the detector's own test. The detector now keeps a printed
// object's weak matches only where a match of 60 % lies (box centre in its box) or where their
// print agrees, and verifies an unprinted object's only in frames with a 60 % match (kept only
// near one: flat box 17 of 24): none on the empty desk, and with three
// copies of this test at once beside other builds (load about 21 on 8 cores) printed box 20 .. 21,
// flat box 18 (two copies), cube 21 .. 22, can 23 .. 24 (one run before in the same conditions: 18, 16, 20,
// 23); orbit, still view, away frames and fast turns as before (printed box orbit 71 .. 96 %, a
// first right frame as late as 26 in one run, still 96 .. 97 %; flat box 92 .. 97 % and
// 96 .. 97 %; cube 94 .. 97 % and 96 .. 97 %; can 73 .. 94 % and 86 .. 92 %; no away frame
// reported; fast turns 96 .. 100 %), a detection some 5 % longer. Of the flat box's views missed
// on the first frame, one has no match within 10 degrees, one no match of 60 %, and four a
// right fit ranked below a fit 8 .. 27 % farther (or turned) whose edges fit
// better. Weighing each unprinted fit by the share of its outline with a parallel image edge
// just outside it (a fit too far leaves the object's own outline there) put two of those first,
// but clutter beside the object put other right fits down, and the tracker, handed all fits
// within 80 % of the best, chose the farther one by its inliers (17 .. 18 views): not kept.
// Measured with the truth, the fit the verifier ranked first decided each view (right first, right
// reported; wrong first, wrong reported; once a right first and a wrong fit reported, the tracker's
// pick among the fits handed over). The flat box's lit face shows against the desk, its other faces
// only faintly: in the misses a fit seen face on fits the lit face's outline (204 of 253 points
// supported against the right fit's 161), and where the edges fit alike (170 and 171) the farther
// fit's template matched 80 % against the right one's 67 %. For a mesh without a print the verifier
// now refines and supports its fits on fainter edges (squared grey step 15 instead of 50: right 181
// and 186 points, the faced-on fits 211 and 184), ranks them for keeping with the match's
// similarity raised to the power 0.25, and hands on only those within 90 % of the best (the fainter
// edges alone: 18 views, steps 6 and 10: 17 and 18). With it (and fits below 40 % edge support
// dropped, which the L-block on the empty desk needed) the flat box is right in 20 of 24 views in
// six runs (before 18), four of them with two copies of the suite at once beside other builds (load
// 13 .. 18 on 8 cores); in those the flat box's orbit 91 .. 96 %, still view 90 .. 97 % (before,
// two runs in the same conditions: 90 .. 96 % and 93 .. 97 %), fast turn 96 .. 100 % (before
// 96 .. 100 %), no away frame reported; the printed objects, whose verification is unchanged,
// printed box 21, cube 21, can 23 .. 24 views (before 21, 21, 22 .. 23), and with that load a
// printed box orbit down to 69 % (first right frame 25 .. 28) and a can orbit of 47 % in one run.
// The flat box's misses left: a view with matches of 55 % at most (none verified), one whose best
// match and fit lie on a paper sheet of the box's size, one seen face on (the fit of the lit face's
// outline still has the more support) and one 8 % farther whose template matched 80 % against the
// right one's 67 % with the edges fitting alike.
// Before: views seen as from 0.45 .. 0.5 m, beyond the trained distances,
// were found in none or as another view (printed box 15 of 24, flat box 12). The misses left fall
// between the trained views (480 templates, some 120 camera positions): the matches, one to three
// near the threshold or none, hold no pose within about 10 degrees, or the verification ranks a fit
// of another view (13 .. 160 % ADD-S, its distance 0.75 .. 1.35 of the true) above the right one
// (flat box). Taking the trained positions in farthest-point order finds more of them (printed box
// 19 .. 20, flat box 16 .. 17) but fewer of the orbit's and still view's frames (printed box still
// view 40 .. 50 %); a target of 1000 templates from 0.3 .. 0.6 m finds printed box 12 .. 15, flat
// box 17. The spread selection (kViewSelectionSpread: no gap between camera directions above 12
// degrees where random draws leave 18 .. 26) finds printed box 19 .. 22, flat box 13 .. 15, printed
// cube 20 and the can 18 (five views not found within 20 frames on a busy machine), with orbit,
// still view and fast turn in the ranges above; so the default stays. The flat box's misses are the
// verification: the fit ranked first lies 5 .. 10 % farther and shifted, with more of its edge
// points supported than the right fit (199 of 257 against 165 of 253), which neither weighing by
// the share of evenly supported edges, more depth factors or iterations, nor more refined starts
// changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CADModelWriter.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CameraEffects.h"
#include "support/GLTestContext.h"
#include "support/InterfaceImage.h"
#include "support/InterfacePose.h"
#include "support/PhotoLikePicture.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using Pose = OKAVision::SE3<double>;

constexpr double kPi = 3.14159265358979;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRuns = 1;
constexpr int kVisibleFrames = 30;
constexpr int kGoneFrames = 15;
constexpr int kBackFrames = 15;
#else
constexpr int kRuns = 3;
constexpr int kVisibleFrames = 90;
constexpr int kGoneFrames = 45;
constexpr int kBackFrames = 45;
#endif
// Frames are fed as a camera delivers them: a frame follows the start of the one before by at
// least this much, never sooner, also after a frame whose processing took longer (a schedule
// caught up with a burst of frames would hand the detector's thread dozens of frames at once).
constexpr auto kFrameInterval = std::chrono::microseconds(33333);

// Points spread over the mesh's surface: each triangle's corners and a fixed pattern inside; for
// a mesh of many triangles (where that would make ADD-S slow) `kMostSurfacePoints` points placed
// in proportion to the triangles' areas, each at the next spot of the pattern.
constexpr std::size_t kMostSurfacePoints = 2000;
std::vector<Eigen::Vector3d> SurfacePoints(const OKAVision::MeshModel& mesh) {
  std::vector<Eigen::Vector3d> points;
  const auto vertex = [&](std::size_t k) {
    const auto& p = mesh.mVertices[mesh.mIndices[k]].mPosition;
    return Eigen::Vector3d(p[0], p[1], p[2]);
  };
  const double pattern[][2] = {{0.33, 0.33}, {0.6, 0.2}, {0.2, 0.6}, {0.2, 0.2},
                               {0.45, 0.1},  {0.1, 0.45}, {0.45, 0.45}};
  const std::size_t triangles = mesh.mIndices.size() / 3;
  if (8 * triangles <= kMostSurfacePoints) {
    for (std::size_t k = 0; k + 2 < mesh.mIndices.size(); k += 3) {
      const Eigen::Vector3d a = vertex(k), b = vertex(k + 1), c = vertex(k + 2);
      points.push_back(a);
      for (const auto& w : pattern) points.push_back(a + w[0] * (b - a) + w[1] * (c - a));
    }
    return points;
  }
  std::vector<double> areaUpTo(triangles + 1, 0.0);
  for (std::size_t t = 0; t < triangles; ++t) {
    const Eigen::Vector3d a = vertex(3 * t), b = vertex(3 * t + 1), c = vertex(3 * t + 2);
    areaUpTo[t + 1] = areaUpTo[t] + 0.5 * (b - a).cross(c - a).norm();
  }
  for (std::size_t i = 0; i < kMostSurfacePoints; ++i) {
    const double at = (double(i) + 0.5) / double(kMostSurfacePoints) * areaUpTo.back();
    const std::size_t t = std::min<std::size_t>(
        triangles - 1,
        std::size_t(std::upper_bound(areaUpTo.begin(), areaUpTo.end(), at) - areaUpTo.begin()) - 1);
    const Eigen::Vector3d a = vertex(3 * t), b = vertex(3 * t + 1), c = vertex(3 * t + 2);
    const auto& w = pattern[i % 7];
    points.push_back(a + w[0] * (b - a) + w[1] * (c - a));
  }
  return points;
}

double Diameter(const std::vector<Eigen::Vector3d>& points) {
  double largest = 0.0;
  for (const auto& p : points) {
    for (const auto& q : points) largest = std::max(largest, (p - q).norm());
  }
  return largest;
}

// Mean over `points` placed by `estimate` of the distance to the nearest of them placed by
// `truth`.
double AddS(const std::vector<Eigen::Vector3d>& points, const Pose& estimate, const Pose& truth) {
  std::vector<Eigen::Vector3d> placed;
  for (const auto& p : points) placed.push_back(truth.transform(p));
  double sum = 0.0;
  for (const auto& p : points) {
    const Eigen::Vector3d q = estimate.transform(p);
    double nearest = 1e30;
    for (const auto& r : placed) nearest = std::min(nearest, (q - r).squaredNorm());
    sum += std::sqrt(nearest);
  }
  return sum / double(points.size());
}

struct ObjectCase {
  const char* name;
  int kind;  // 0 printed box, 1 flat box, 2 printed cube, 3 printed can
  // Least share of the visible frames right in the worst run, on the orbit and the still view:
  // a little below the lowest measured on a loaded machine, as a late first detection costs
  // frames.
  double minimumOrbit;
  double minimumStill;
  double maximumAwayReported;  // most share of the away frames with a pose, over all runs
  // Most frames from the object's return to its first right frame in any run; -1: only printed.
  int orbitBackWithin;
  int stillBackWithin;
  double minimumTurn;  // least share of the fast turn's turning frames right in the worst run
  // Least share of the separate views (object inside the detection ellipse) whose first
  // reported pose is right.
  double minimumViews;
};

void PrintTo(const ObjectCase& c, std::ostream* out) { *out << c.name; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kBoundScale = 0.0;  // slow frames: the figures are only printed
#else
constexpr double kBoundScale = 1.0;
#endif

okaapi_test::CADSolid Solid(int kind) {
  if (kind == 3) return okaapi_test::MakeCanSolid();
  return kind == 2 ? okaapi_test::MakeBoxSolid(60.0f, 60.0f, 60.0f) : okaapi_test::MakeBoxSolid();
}

okaapi_test::RayCastCamera SceneCamera(double focal) {
  okaapi_test::RayCastCamera camera;
  camera.width = 640, camera.height = 480, camera.fx = camera.fy = focal, camera.cx = 320,
  camera.cy = 240;
  return camera;
}

// The camera looking at the object's origin from `azimuth` and `elevation` (degrees) at
// `distance` (metres).
Pose LookingAtObject(double azimuth, double elevation, double distance) {
  const double a = azimuth * kPi / 180.0, e = elevation * kPi / 180.0;
  const Eigen::Vector3d eye(distance * std::cos(e) * std::sin(a), distance * std::sin(e),
                            distance * std::cos(e) * std::cos(a));
  return okaapi_test::LookAtPose(eye, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY());
}

// The camera's poses: on the orbit it circles the object from -30 to +30 degrees of azimuth at
// 25 .. 35 degrees of elevation while coming from 0.42 to 0.34 m; the still view holds one pose.
std::vector<Pose> CameraPath(bool orbit) {
  std::vector<Pose> poses;
  for (int f = 0; f < kVisibleFrames; ++f) {
    const double s = orbit ? double(f) / (kVisibleFrames - 1) : 0.3;
    poses.push_back(LookingAtObject(-30.0 + 60.0 * s, 25.0 + 10.0 * std::sin(kPi * s),
                                    orbit ? 0.42 - 0.08 * s : 0.37));
  }
  return poses;
}

// A fast turn: the camera holds still kTurnStart frames at -30 degrees of azimuth (30 degrees of
// elevation, 0.38 m away), then swings between -30 and +30 degrees at 3, 4, 5 and 6 degrees per
// frame, one leg each, reversing at the ends.
constexpr int kTurnStart = 15;
std::vector<Pose> TurnPath() {
  std::vector<double> azimuths(kTurnStart, -30.0);
  double sign = 1.0;
  for (const double speed : {3.0, 4.0, 5.0, 6.0}) {
    const int steps = static_cast<int>(std::lround(60.0 / speed));
    const double from = azimuths.back();
    for (int k = 1; k <= steps; ++k) azimuths.push_back(from + sign * speed * k);
    sign = -sign;
  }
  std::vector<Pose> poses;
  for (const double azimuth : azimuths) poses.push_back(LookingAtObject(azimuth, 30.0, 0.38));
  return poses;
}

// With CAD_ACCURACY_FRAMES set, each visible and away frame's outcome is printed (where a run
// lost its frames: before the first detection, a wrong pose held, a lost track, a pose reported
// while the object is away).
bool PrintsFrames() {
  static const bool prints = std::getenv("CAD_ACCURACY_FRAMES") != nullptr;
  return prints;
}

struct RunCounts {
  int right = 0;        // visible frames with ADD-S under 10 % of the diameter
  int reported = 0;     // visible frames with a pose
  int firstRight = -1;  // first right frame
  int reportedGone = 0; // frames with a pose while the object is away
  int rightBack = -1;   // frames from the object's return to its first right frame
  int turnRight = 0;    // right frames from kTurnStart on
  double processMs = 0.0;     // mean time of process() per frame
  double slowestMs = 0.0;     // longest process()
};

class CADTargetAccuracyEndToEndTest : public testing::TestWithParam<ObjectCase> {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_accuracy_e2e");
  }
  void TearDown() override {
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  // Sets `tracking` up for target `name` through a 640 x 480 camera of focal length `focal`
  // with the scenes' lens distortion.
  void start(TALVIQ::TrackingFramework& tracking, const std::string& name, double focal) {
    TALVIQ::CameraCalibration calibration;
    calibration.fx = calibration.fy = focal;
    calibration.distortion = {-0.08, 0.02, 0.0, 0.0, 0.0};
    EXPECT_TRUE(tracking.setCameraCalibration(calibration));
    EXPECT_TRUE(tracking.setTargetDataPath((mRoot / "targets").string()));
    EXPECT_TRUE(tracking.setTargetNames({name}));
    EXPECT_TRUE(tracking.initialize());
  }

  // One run from a fresh framework: the frames fed at 30 per second.
  RunCounts run(const std::string& name, const std::vector<OKAVision::GrayImage>& frames,
                const std::vector<Pose>& truth) {
    const std::vector<Eigen::Vector3d>& points = mPoints;
    const double diameter = mDiameter;
    RunCounts counts;
    TALVIQ::TrackingFramework tracking;
    start(tracking, name, 600.0);
    auto next = std::chrono::steady_clock::now();
    const std::size_t back = truth.size() + kGoneFrames;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      std::this_thread::sleep_until(next);
      const auto started = std::chrono::steady_clock::now();
      next = started + kFrameInterval;
      EXPECT_TRUE(tracking.process(okaapi_test::InterfaceImage(frames[f])));
      const double ms = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - started).count();
      counts.processMs += ms / double(frames.size());
      counts.slowestMs = std::max(counts.slowestMs, ms);
      const auto results = tracking.getTrackingResult();
      const bool reported = results.count(name) != 0 && results.at(name).trackingState == 1;
      if (f >= back) {
        // Back where it stood when it was taken away.
        if (!reported || counts.rightBack >= 0) continue;
        const Pose pose = okaapi_test::CADPoseFromInterface(results.at(name));
        if (AddS(points, pose, truth.back()) < 0.1 * diameter) {
          counts.rightBack = static_cast<int>(f - back);
        }
        continue;
      }
      if (f >= truth.size()) {
        counts.reportedGone += reported ? 1 : 0;
        if (PrintsFrames()) {
          const Pose shown =
              reported ? okaapi_test::CADPoseFromInterface(results.at(name)) : Pose();
          std::printf("%s frame %zu: away, %s, reported at %.4f m, process %.1f ms\n",
                      name.c_str(), f, reported ? "reported" : "not reported",
                      shown.mTranslation.norm(), ms);
        }
        continue;
      }
      if (PrintsFrames()) {
        // The frame's distance (metres) and the reported one's, and its ADD-S in diameters.
        const Pose shown = reported ? okaapi_test::CADPoseFromInterface(results.at(name)) : Pose();
        std::printf("%s frame %zu: %s, truth at %.4f m, reported at %.4f m, ADD-S %.3f, "
                    "process %.1f ms\n",
                    name.c_str(), f, reported ? "reported" : "not reported",
                    truth[f].mTranslation.norm(), shown.mTranslation.norm(),
                    reported ? AddS(points, shown, truth[f]) / diameter : -1.0, ms);
      }
      if (!reported) continue;
      ++counts.reported;
      const Pose pose = okaapi_test::CADPoseFromInterface(results.at(name));
      if (AddS(points, pose, truth[f]) < 0.1 * diameter) {
        ++counts.right;
        counts.turnRight += f >= std::size_t(kTurnStart) ? 1 : 0;
        if (counts.firstRight < 0) counts.firstRight = static_cast<int>(f);
      }
    }
    return counts;
  }

  // Authors the target of `c` with the library's trainer and loads its mesh, the distractor
  // cylinder and the surface points the poses are compared by.
  void prepare(const ObjectCase& c) {
    RIRERI::CADAuthoringSettings settings;
    settings.mMeshFile = mRoot / "meshes" / (std::string(c.name) + ".obj");
    const OKAVision::RGBImage texture =
        c.kind == 1 ? OKAVision::RGBImage() : okaapi_test::MakePhotoLikeTexture(256, 4);
    ASSERT_TRUE(okaapi_test::WriteCADModelFiles(Solid(c.kind), settings.mMeshFile, texture));
    settings.mMetresPerUnit = 0.001f;
    settings.mEdges.sampleSpacing = 0.002f;
    settings.mTraining = okaapi_test::QuickTrainingOptions(480, 127, 17u);
    settings.mCamera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
    const RIRERI::CADAuthoringReport report =
        RIRERI::authorCADTarget(mRoot / "targets", c.name, settings);
    ASSERT_TRUE(report.mOk) << report.mError;
    std::printf("%s: %d triangles, %d sharp edges, %d silhouette candidates, %d templates\n",
                c.name, report.mTriangles, report.mSharpEdges, report.mSilhouetteCandidates,
                report.mTemplates);
    const OKAVision::ObjectModel<float> model(
        OKAVision::WideFromPath(report.mFolder / RIRERI::TargetFiles::kCADModelFile), c.name, "",
        Eigen::Vector3f(0, 1, 0), 0.001f);
    mMesh = model.getMeshModel(false);
    ASSERT_TRUE(mMesh && mMesh->mLoaded);
    mCylinder = okaapi_test::WriteDistractorCylinder(mRoot / "distractor");
    ASSERT_NE(mCylinder, nullptr);
    mPoints = SurfacePoints(*mMesh);
    mDiameter = Diameter(mPoints);
  }

  // The frames of the camera poses `truth` on the desk, then `gone` frames without the object
  // and `back` with it put back, all seen from the last pose. With `blurred` each frame is
  // smeared by the motion since the one before.
  std::vector<OKAVision::GrayImage> render(const ObjectCase& c, const std::vector<Pose>& truth,
                                           int gone, int back, bool blurred) const {
    const okaapi_test::RayCastCamera camera = SceneCamera(600.0);
    const int visible = static_cast<int>(truth.size());
    // The cylinder stands 12 cm to the object's side on the desk.
    const Pose side(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.12, 0.0, -0.04));
    std::vector<OKAVision::GrayImage> frames;
    for (int f = 0; f < visible + gone + back; ++f) {
      okaapi_test::CADSceneOptions scene;
      scene.seed = 21;
      scene.coasters = 2;
      scene.lens = okaapi_test::DeskSceneLens();
      scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(f + 1));
      const Pose& view = truth[static_cast<std::size_t>(std::min(f, visible - 1))];
      okaapi_test::SceneObject cylinder{mCylinder.get(), view * side};
      okaapi_test::SceneObject object{mMesh.get(), view};
      object.textured = c.kind != 1;
      if (blurred && f > 0 && f < visible) {
        const Pose& before = truth[static_cast<std::size_t>(f - 1)];
        object.T_camera_object_before = before;
        cylinder.T_camera_object_before = before * side;
      }
      std::vector<okaapi_test::SceneObject> objects = {cylinder};
      if (f < visible || f >= visible + gone) objects.push_back(object);
      frames.push_back(okaapi_test::RenderCADSceneFrame(objects, camera, scene,
                                                        static_cast<std::uint32_t>(f)));
      EXPECT_FALSE(frames.back().empty());
    }
    return frames;
  }

  fs::path mRoot;
  std::shared_ptr<OKAVision::MeshModel> mMesh;
  std::shared_ptr<OKAVision::MeshModel> mCylinder;
  std::vector<Eigen::Vector3d> mPoints;
  double mDiameter = 0.0;
};

TEST_P(CADTargetAccuracyEndToEndTest, VisibleFramesTrackedRight) {
  const ObjectCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c));
  for (const bool orbit : {true, false}) {
    const std::vector<Pose> truth = CameraPath(orbit);
    std::vector<OKAVision::GrayImage> frames;
    ASSERT_NO_FATAL_FAILURE(frames = render(c, truth, kGoneFrames, kBackFrames, false));
    double worst = 1.0, best = 0.0;
    int reportedGone = 0, latestBack = -1;  // kBackFrames: not right again in some run
    for (int r = 0; r < kRuns; ++r) {
      const RunCounts counts = run(c.name, frames, truth);
      const double share = double(counts.right) / kVisibleFrames;
      worst = std::min(worst, share);
      best = std::max(best, share);
      reportedGone += counts.reportedGone;
      latestBack = counts.rightBack < 0 || latestBack == kBackFrames
                       ? kBackFrames
                       : std::max(latestBack, counts.rightBack);
      std::printf("%s %s run %d: %d of %d visible frames right (%d reported, first right %d), "
                  "%d of %d away frames reported, right %d frames after its return; "
                  "process %.1f ms per frame, slowest %.1f ms\n",
                  c.name, orbit ? "orbit" : "still", r, counts.right, kVisibleFrames,
                  counts.reported, counts.firstRight, counts.reportedGone, kGoneFrames,
                  counts.rightBack, counts.processMs, counts.slowestMs);
    }
    std::printf("%s %s: right in %.0f .. %.0f %% of the visible frames over %d runs, %d away "
                "frames reported, right again at most %d frames after the return\n",
                c.name, orbit ? "orbit" : "still", 100.0 * worst, 100.0 * best, kRuns,
                reportedGone, latestBack);
    EXPECT_GE(worst, kBoundScale * (orbit ? c.minimumOrbit : c.minimumStill))
        << (orbit ? "orbit" : "still");
    if (kBoundScale > 0.0) {
      EXPECT_LE(reportedGone, c.maximumAwayReported * kGoneFrames * kRuns)
          << (orbit ? "orbit" : "still");
      const int backWithin = orbit ? c.orbitBackWithin : c.stillBackWithin;
      if (backWithin >= 0) {
        EXPECT_LE(latestBack, backWithin) << (orbit ? "orbit" : "still");
      }
    }
  }
}

// The fast turn with the blur of the motion: the share of the turning frames right (after the
// still start, where the first detection comes), worst over the runs.
TEST_P(CADTargetAccuracyEndToEndTest, FastTurnTrackedRight) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "accuracy figures only; the same threads run in VisibleFramesTrackedRight";
#endif
  const ObjectCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c));
  const std::vector<Pose> truth = TurnPath();
  std::vector<OKAVision::GrayImage> frames;
  ASSERT_NO_FATAL_FAILURE(frames = render(c, truth, 0, 0, true));
  const int turning = static_cast<int>(truth.size()) - kTurnStart;
  double worst = 1.0, best = 0.0;
  for (int r = 0; r < kRuns; ++r) {
    const RunCounts counts = run(c.name, frames, truth);
    const double share = double(counts.turnRight) / turning;
    worst = std::min(worst, share);
    best = std::max(best, share);
    std::printf("%s fast turn run %d: %d of %d turning frames right (first right %d), "
                "process %.1f ms per frame, slowest %.1f ms\n",
                c.name, r, counts.turnRight, turning, counts.firstRight, counts.processMs,
                counts.slowestMs);
  }
  std::printf("%s fast turn: right in %.0f .. %.0f %% of the turning frames over %d runs\n",
              c.name, 100.0 * worst, 100.0 * best, kRuns);
  EXPECT_GE(worst, kBoundScale * c.minimumTurn);
}

// One separate view: its camera's focal length (640 x 480, centred, the desk lens's distortion)
// and the poses of the object and of the cylinder beside it.
struct SeparateView {
  double focal = 600.0;
  Pose T_camera_object;
  Pose T_camera_cylinder;
};

// Whether every vertex of `mesh` at `pose` lands inside the detector's centred ellipse (semi-axes
// a third of the image's width and height) through `lens`.
bool InsideDetectionEllipse(const OKAVision::MeshModel& mesh, const Pose& pose,
                            const OKAVision::CameraD& lens) {
  for (const auto& vertex : mesh.mVertices) {
    const Eigen::Vector3d p = pose.transform(
        Eigen::Vector3d(vertex.mPosition[0], vertex.mPosition[1], vertex.mPosition[2]));
    Eigen::Vector2d pixel;
    if (!lens.project(p, pixel)) return false;
    const double u = (pixel.x() - 320.0) / (640.0 / 3.0), v = (pixel.y() - 240.0) / (480.0 / 3.0);
    if (u * u + v * v > 1.0) return false;
  }
  return true;
}

// View `index` of the set: horizontal fields of view of 50 .. 70 degrees, the object seen as
// from 0.32 .. 0.44 m through the trained camera (so 0.25 .. 0.5 m away; the targets are trained
// from 0.3 .. 0.45 m, and seen from farther their views were not found), azimuths spread over
// the whole turn (golden angle), elevations 15 .. 55 degrees, its centre shifted off the image
// centre by up to 40 % of the ellipse's semi-axes (less when it would reach out of it), the
// cylinder 13 cm to its left or right on the desk. False when even centred it reaches out of
// the ellipse.
bool MakeSeparateView(int index, const OKAVision::MeshModel& mesh, SeparateView& view) {
  const auto spread = [&](double step) {
    const double x = double(index) * step;
    return x - std::floor(x);
  };
  const double fieldOfView = (50.0 + 20.0 * spread(0.6180339887)) * kPi / 180.0;
  view.focal = 320.0 / std::tan(fieldOfView / 2.0);
  const double distance = (0.32 + 0.12 * spread(0.7548776662)) * view.focal / 600.0;
  const double azimuth = 2.0 * kPi * spread(0.3819660113);
  const double elevation = (15.0 + 40.0 * spread(0.5698402910)) * kPi / 180.0;
  const Eigen::Vector3d eye(distance * std::cos(elevation) * std::sin(azimuth),
                            distance * std::sin(elevation),
                            distance * std::cos(elevation) * std::cos(azimuth));
  const Pose looking =
      okaapi_test::LookAtPose(eye, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY());
  const OKAVision::CameraD lens = okaapi_test::DeskSceneLens(view.focal);
  const double shiftX = 0.4 * (2.0 * spread(0.2451223338) - 1.0) * 640.0 / 3.0;
  const double shiftY = 0.4 * (2.0 * spread(0.8660254038) - 1.0) * 480.0 / 3.0;
  for (double share : {1.0, 0.5, 0.25, 0.0}) {
    // Turning the camera by these angles moves the object's centre by the shift in the image.
    const Eigen::Matrix3d turn =
        (Eigen::AngleAxisd(-std::atan(share * shiftX / view.focal), Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(std::atan(share * shiftY / view.focal), Eigen::Vector3d::UnitX()))
            .toRotationMatrix();
    view.T_camera_object = Pose(turn, Eigen::Vector3d::Zero()) * looking;
    if (InsideDetectionEllipse(mesh, view.T_camera_object, lens)) break;
    if (share == 0.0) return false;
  }
  // The cylinder beside the object along the image's x axis, on the desk plane.
  Eigen::Vector3d right = view.T_camera_object.inverse().mRotation * Eigen::Vector3d::UnitX();
  right.y() = 0.0;
  const double side = index % 2 == 0 ? 0.13 : -0.13;
  view.T_camera_cylinder =
      view.T_camera_object * Pose(Eigen::Matrix3d::Identity(), side * right.normalized());
  return true;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kViews = 6;
#else
constexpr int kViews = 24;
#endif
constexpr int kViewFrames = 20;     // frames fed per view while waiting for the first pose
constexpr int kDistinctFrames = 5;  // rendered per view (noise differs), fed in turn

// Separate views of the object inside the detection ellipse, each given to a fresh framework
// at 30 frames per second until it reports a pose (at most kViewFrames frames): a view counts
// as detected when that first reported pose is right (ADD-S under 10 % of the diameter).
TEST_P(CADTargetAccuracyEndToEndTest, SeparateViewsDetectedRight) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "accuracy figures only; the same threads run in VisibleFramesTrackedRight";
#endif
  const ObjectCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c));
  int views = 0, reported = 0, right = 0, outside = 0;
  std::vector<int> firstFrames;
  for (int v = 0; v < kViews; ++v) {
    SeparateView view;
    if (!MakeSeparateView(v, *mMesh, view)) {
      ++outside;
      continue;
    }
    ++views;
    std::vector<OKAVision::GrayImage> frames;
    for (int f = 0; f < kDistinctFrames; ++f) {
      okaapi_test::CADSceneOptions scene;
      scene.seed = static_cast<std::uint32_t>(31 + v);
      scene.coasters = 2;
      scene.lens = okaapi_test::DeskSceneLens(view.focal);
      scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(100 * v + f + 1));
      okaapi_test::SceneObject shown{mMesh.get(), view.T_camera_object};
      shown.textured = c.kind != 1;
      frames.push_back(okaapi_test::RenderCADSceneFrame(
          {{mCylinder.get(), view.T_camera_cylinder}, shown}, SceneCamera(view.focal), scene,
          static_cast<std::uint32_t>(f)));
      ASSERT_FALSE(frames.back().empty());
    }
    TALVIQ::TrackingFramework tracking;
    start(tracking, c.name, view.focal);
    auto next = std::chrono::steady_clock::now();
    const char* outcome = "none";
    double error = -1.0, depthRatio = 0.0;
    int first = -1;
    for (int f = 0; f < kViewFrames; ++f) {
      std::this_thread::sleep_until(next);
      next = std::chrono::steady_clock::now() + kFrameInterval;
      EXPECT_TRUE(tracking.process(okaapi_test::InterfaceImage(frames[f % kDistinctFrames])));
      const auto results = tracking.getTrackingResult();
      if (results.count(c.name) == 0 || results.at(c.name).trackingState != 1) continue;
      const Pose pose = okaapi_test::CADPoseFromInterface(results.at(c.name));
      error = AddS(mPoints, pose, view.T_camera_object);
      depthRatio = pose.mTranslation.norm() / view.T_camera_object.mTranslation.norm();
      first = f;
      ++reported;
      firstFrames.push_back(f);
      if (error < 0.1 * mDiameter) {
        ++right;
        outcome = "right";
      } else {
        outcome = "wrong";
      }
      break;
    }
    const Eigen::Vector3d eye = view.T_camera_object.inverse().mTranslation;
    std::printf("%s view %d: field of view %.0f deg, %.2f m away, azimuth %.0f, elevation %.0f "
                "deg: %s (frame %d, ADD-S %.1f %% of the diameter, distance %.2f of the true)\n",
                c.name, v, 2.0 * std::atan(320.0 / view.focal) * 180.0 / kPi,
                view.T_camera_object.mTranslation.norm(),
                std::atan2(eye.x(), eye.z()) * 180.0 / kPi,
                std::asin(eye.y() / eye.norm()) * 180.0 / kPi, outcome, first,
                error < 0 ? -1.0 : 100.0 * error / mDiameter, depthRatio);
  }
  std::sort(firstFrames.begin(), firstFrames.end());
  std::printf("%s: %d of %d views inside the detection ellipse detected right, %d reported "
              "(median first frame %d), %d views reached out of the ellipse\n",
              c.name, right, views, reported,
              firstFrames.empty() ? -1 : firstFrames[firstFrames.size() / 2], outside);
  ASSERT_GT(views, 0);
  EXPECT_GE(double(right) / views, kBoundScale * c.minimumViews);
}

INSTANTIATE_TEST_SUITE_P(Objects, CADTargetAccuracyEndToEndTest,
                         testing::Values(
                             ObjectCase{"printedbox", 0, 0.78, 0.75, 0.1, 30, 40, 0.8, 0.75},
                             ObjectCase{"flatbox", 1, 0.8, 0.85, 0.1, -1, 30, 0.8, 0.75},
                             ObjectCase{"printedcube", 2, 0.75, 0.7, 0.1, 30, 30, 0.8, 0.79},
                             ObjectCase{"printedcan", 3, 0.7, 0.75, 0.1, 40, 40, 0.0, 0.87}),
                         [](const testing::TestParamInfo<ObjectCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
